// SPDX-License-Identifier: Apache-2.0
// The part of the host's state that can be read after every call into a
// candidate at the cost of a few system calls and no heap, so that a change
// that a full Snapshot (guest_state.h) finds at the end can be traced to the
// first call after which it showed: the lowest free file descriptor (a
// descriptor left open takes it), the number of threads, the ignored,
// caught and blocked signals (from /proc/self/stat), a hash of the
// environment's entries, the locale's names and the working directory. A
// handler replaced by another, or flags and masks changed, show in the
// Snapshot alone; so does the umask.
#pragma once

#include <cstdint>
#include <optional>

#include "guest_state.h"

namespace conform::guest {

struct Fingerprint {
  long lowest_free_descriptor = -1;
  long threads = 0;
  std::uint64_t blocked = 0;  // the process's main thread's blocked signals
  std::uint64_t ignored = 0;
  std::uint64_t caught = 0;
  std::uint64_t environment = 0;
  std::uint64_t locale = 0;
  std::uint64_t working_directory = 0;
  bool operator==(const Fingerprint&) const = default;
};

// differs_in: |a| and |b| differ in what |resource| covers (never for the
// umask, which a Fingerprint does not hold).
bool differs_in(Resource resource, const Fingerprint& a, const Fingerprint& b);
// rose: |after| holds more descriptors or threads than |before|.
bool rose(const Fingerprint& before, const Fingerprint& after);

// FingerprintReader keeps /proc/self/stat open, so that each reading is one
// pread; its descriptor is open from its construction, so make it before
// the baseline Snapshot.
class FingerprintReader {
 public:
  FingerprintReader();
  ~FingerprintReader();
  FingerprintReader(const FingerprintReader&) = delete;
  FingerprintReader& operator=(const FingerprintReader&) = delete;

  // read: the state now, on the calling thread; nullopt when /proc cannot
  // be read.
  std::optional<Fingerprint> read() const;

 private:
  int stat_fd_;
};

// thread_count: the threads of the process now (0 when /proc cannot be
// read).
long thread_count();

}  // namespace conform::guest
