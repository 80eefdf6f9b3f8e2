// SPDX-License-Identifier: Apache-2.0
// Buffers laid against an unmapped guard page, so that a backend that reads
// one byte past an input or writes one byte past an output's capacity
// faults at once, on that byte, instead of reading or corrupting whatever
// lies beside the buffer. With the guard after the buffer (Side::kAfter)
// the buffer ends where the guard page starts; with the guard before it
// (Side::kBefore) it starts where the guard page ends, which catches an
// access before the first byte.
//
// A checker's calls make tens of thousands of buffers, so their mappings
// are reused: a released buffer's pages go back to a small cache of its
// thread's and then to a small pool, and a buffer of the same number of
// pages on the same side takes them again.
// Buffers may be made and released on any thread; the pool's lock is held
// only briefly, but a process forked while another thread holds it would
// find it held, so fork where no other thread makes or releases buffers.
//
// Every live buffer is entered, with its name, in a registry that a fault
// handler reads: describe_fault names the buffer whose guard page a fault
// hit, so that a crash reads "read past the end of input 'blob'".
//
// The guard catches an access on one side; a margin of fill bytes on the
// other side (margin_intact) catches a write there, which the page beside
// the buffer would otherwise take without a fault.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace conform::guarded {

enum class Side : unsigned char { kAfter, kBefore };
enum class Role : unsigned char { kInput, kOutput };

// What an output holds before the call: a byte a backend is unlikely to
// write everywhere by chance.
inline constexpr std::uint8_t kOutputFill = 0xa5;

class Buffer {
 public:
  // input holds a copy of |bytes|. |name| (its first 47 bytes) names it in
  // fault texts. |margin| bytes of kOutputFill lie beside it, on the side
  // away from the guard. Throws std::system_error when no memory can be
  // mapped.
  static Buffer input(std::string_view name, std::span<const std::uint8_t> bytes,
                      Side side = Side::kAfter, std::size_t margin = 0);
  // rewrite puts |bytes|, as many as the input holds, in place of its
  // bytes: the same buffer, as a host that reuses one hands it on. An
  // output, or bytes of another length, leave it as it was: false.
  bool rewrite(std::span<const std::uint8_t> bytes);
  // output holds |capacity| bytes of |fill|, and its margin |fill| too.
  static Buffer output(std::string_view name, std::size_t capacity, Side side = Side::kAfter,
                       std::uint8_t fill = kOutputFill, std::size_t margin = 0);
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  ~Buffer();

  // data is never null, also for a buffer of 0 bytes: then it points at the
  // guard edge (the guard page's first byte, or the first byte after it).
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // first_change: the first offset whose byte differs from what the buffer
  // was made with (an input's bytes, an output's fill); nullopt when none.
  std::optional<std::size_t> first_change() const;
  bool unchanged() const { return !first_change().has_value(); }
  // margin_intact: every byte of the margin still holds the fill.
  bool margin_intact() const;
  Side side() const { return side_; }

 private:
  Buffer(std::string_view name, std::size_t size, Side side, Role role, std::uint8_t fill,
         std::size_t margin);
  void release();
  // The margin's first byte.
  std::uint8_t* margin_start() const {
    return side_ == Side::kAfter ? data_ - margin_ : data_ + size_;
  }

  std::uint8_t* base_ = nullptr;  // the mapping, guard page included
  std::size_t data_pages_ = 0;
  Side side_ = Side::kAfter;
  Role role_ = Role::kInput;
  std::uint8_t fill_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t margin_ = 0;
  std::unique_ptr<std::uint8_t[]> origin_;  // an input's bytes as given
  // Its slot in the registry; SIZE_MAX when the registry was full.
  std::size_t slot_ = static_cast<std::size_t>(-1);
};

// describe_fault writes into |out| (|out_len| bytes, always NUL-terminated
// when out_len > 0) what the fault that |info| describes did, when its
// address lies in the guard page of a live Buffer, and returns the text's
// length: "read past the end of input 'blob' of 24 bytes, at offset 24",
// "write past the capacity of output 'out_secret' of 32 bytes, at offset
// 32", "read before the start of input 'label' of 5 bytes, at offset -1".
// It returns 0, with an empty text, for any other address. |ucontext| is a
// SA_SIGINFO handler's third argument; where the CPU's fault record says
// whether the access wrote (x86-64), the text says "read" or "write", else
// "access". Async-signal-safe: it reads the registry and writes |out|.
std::size_t describe_fault(const siginfo_t* info, const void* ucontext, char* out,
                           std::size_t out_len);

// holds_only: each of the |len| bytes at |bytes| is |fill|.
bool holds_only(const std::uint8_t* bytes, std::size_t len, std::uint8_t fill);

// mapped_bytes: the bytes mapped for guarded buffers now, live and pooled.
std::size_t mapped_bytes();
// release_pool unmaps every pooled mapping, the calling thread's cached ones
// included (live buffers keep theirs, other threads their caches).
void release_pool();

}  // namespace conform::guarded
