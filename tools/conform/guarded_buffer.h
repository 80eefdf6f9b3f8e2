// SPDX-License-Identifier: Apache-2.0
// The host's buffers of one call, as the candidate meets them: each input a
// copy of the checker's bytes and each output preset to a fill value, laid
// against an unmapped guard page (guarded_memory.h) on one side, with a
// margin of fill bytes on the other. A read past an input's length or a
// write past an output's capacity on the guard's side faults in the
// group's process, where the crash report names the buffer; a write on the
// margin's side, past the result within the capacity or into any input is
// found after the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bytes.h"
#include "call.h"
#include "guarded_memory.h"
#include "provider_library.h"

namespace conform {

// GuardedBuffer is one output buffer, every byte preset to a fill value.
class GuardedBuffer {
 public:
  GuardedBuffer(std::string_view name, std::size_t capacity, guarded::Side side);
  std::uint8_t* data() { return buffer_.data(); }
  std::size_t capacity() const { return buffer_.size(); }

  // check returns the first breach, or "": |kept| bytes of the buffer may
  // have been written (the result), all the others and the margin must
  // still be fill bytes.
  std::string check(const std::string& name, std::size_t kept) const;
  // result: the first |len| bytes of the buffer.
  Bytes result(std::size_t len) const;

 private:
  guarded::Buffer buffer_;
};

// GuardedInput is one input: a copy of the checker's bytes, compared with
// them after the call.
class GuardedInput {
 public:
  GuardedInput(std::string_view name, const Bytes& bytes, guarded::Side side);
  const std::uint8_t* data() const { return buffer_.data(); }
  std::size_t size() const { return buffer_.size(); }
  // rewrite puts |bytes| in place of the input's, when they are as many.
  bool rewrite(const Bytes& bytes) { return buffer_.rewrite(bytes); }

  // check returns what the call did to the input, or "": "changed its input
  // (header) at byte 0 of 64", "wrote past the end of input (label)".
  std::string check(const std::string& name) const;

 private:
  guarded::Buffer buffer_;
};

// next_placement: the side of the guard page for the buffers of the calling
// thread's next call of |fn| into a library of |role|: for the candidate
// after and before in turn, call by call of each function, so that every
// function meets both within its first two calls in every group; for the
// reference, which is not on trial, after.
guarded::Side next_placement(Role role, Fn fn);

}  // namespace conform
