// SPDX-License-Identifier: Apache-2.0
// The kinds of work that thread_bench runs on its threads: the library's call
// and three controls that do a part of each call's work without the library.
//   memory    the call's heap blocks and memory traffic: the parser's two
//             arrays taken, filled and freed, the blob read as the parser,
//             the context digest and the labels' layout read it, each label
//             and the bytes behind it laid out in a lane and 64 bytes
//             written per label, the outputs written;
//   sha       the call's SHA-256 compressions: the context digest over the
//             blob, the seed's (or the pivot's) hash on one stream, and the
//             labels' three digests of two blocks each, four labels at a
//             time, through the library's own interleaved compression;
//   register  a register-only chain, which touches no memory.
// A control's scaling is what the machine gives that kind of work at K
// threads (shared caches and memory, SMT siblings sharing a core's SHA unit,
// other jobs); the library's scaling against the slower of the memory and
// SHA controls is what the library's threads lose to each other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ketvo_ibbe_provider.h"

namespace bench {

enum class Operation { kEncapsulate, kDecapsulate };
// In the order of the table.
enum class Kind : std::size_t { kLibrary, kMemory, kSha, kRegister };
inline constexpr std::array kOperations = {Operation::kEncapsulate, Operation::kDecapsulate};
inline constexpr std::array kKinds = {Kind::kLibrary, Kind::kMemory, Kind::kSha, Kind::kRegister};

const char* operation_name(Operation op);
const char* kind_name(Kind kind);

[[noreturn]] void die(const char* what);

struct ProviderFree {
  void operator()(ketvo_ibbe_provider* p) const noexcept { ketvo_ibbe_provider_free(p); }
};
using Provider = std::unique_ptr<ketvo_ibbe_provider, ProviderFree>;

// The inputs of both operations: the blob, and the member in its middle
// with its user key, the header and the secret of the seeded encapsulation.
struct Inputs {
  std::vector<std::uint8_t> blob;
  std::size_t labels = 0;
  std::vector<std::uint8_t> member;
  std::array<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> member_key{};
  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header{};
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret{};
};

// One thread's work: unit() does one call's worth and says whether it
// succeeded (and, for the library, gave the expected secret).
class Work {
 public:
  virtual ~Work() = default;
  virtual bool unit() = 0;
};

// What a thread's work is allowed to share with the other threads'.
struct Sharing {
  std::size_t labels = 4096;
  bool own_handle = false;  // each thread of the library makes its own handle
  bool own_blob = false;    // each thread works on its own copy of the inputs
};

// The shared handle and inputs, and the work of each kind made from them.
class SharedWork {
 public:
  explicit SharedWork(const Sharing& sharing);

  // The work of |kind| for |op| in the calling thread, with the state it
  // keeps alive: under the Sharing's variants, a handle or inputs of the
  // thread's own, made in that thread.
  struct ThreadWork {
    Provider provider;
    std::unique_ptr<Inputs> inputs;
    std::unique_ptr<Work> work;
  };
  ThreadWork make(Kind kind, Operation op) const;

 private:
  Sharing sharing_;
  Provider provider_;
  Inputs inputs_;
};

}  // namespace bench
