// SPDX-License-Identifier: Apache-2.0
// Runs a call on a thread whose whole stack is a buffer the test owns, so
// that what the call leaves on its dead stack can be read afterwards.
#pragma once

#include <cstddef>
#include <functional>

#include "test_support.h"

namespace ketvo_test {

// OwnedStack is a page-aligned buffer that serves as one thread's stack at a
// time.
class OwnedStack {
 public:
  static constexpr std::size_t kDefaultBytes = 512 * 1024;

  explicit OwnedStack(std::size_t bytes = kDefaultBytes);
  ~OwnedStack();
  OwnedStack(const OwnedStack&) = delete;
  OwnedStack& operator=(const OwnedStack&) = delete;

  // run zeroes the buffer, calls |call| on a new thread whose stack it is,
  // and returns the buffer's bytes as |call| left them: read after |call| has
  // returned and before the thread goes on to exit. The call's frames sit
  // below a gap of kGapBytes, in which the thread does what it does after the
  // call (telling the test, waiting for the read), so that none of it writes
  // over them; the gap itself comes back zeroed. Fails the test and returns
  // nothing when the thread cannot be made or the buffer cannot be read.
  //
  // Symbols that the loader binds lazily would be bound on this stack, over
  // what the call left: the call should have run once before, and the test
  // binary be linked with -z now.
  Bytes run(const std::function<void()>& call);

  static constexpr std::size_t kGapBytes = 64 * 1024;

 private:
  std::size_t bytes_;
  void* buffer_;
};

}  // namespace ketvo_test
