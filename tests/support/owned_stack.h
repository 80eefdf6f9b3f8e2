// SPDX-License-Identifier: Apache-2.0
// Runs a call on a thread whose whole stack is memory the test owns, so that
// what the call leaves on its dead stack can be read afterwards.
#pragma once

#include <cstddef>
#include <functional>

#include "test_support.h"

namespace ketvo_test {

inline constexpr std::size_t kOwnedStackBytes = 512 * 1024;
inline constexpr std::size_t kOwnedStackGapBytes = 64 * 1024;

// run_on_owned_stack maps kOwnedStackBytes of zeroed memory, calls |call| on a
// new thread whose stack it is, and returns the memory's bytes as |call| left
// them: read after |call| has returned and before the thread goes on to exit.
// The call's frames sit below a gap of kOwnedStackGapBytes, in which the
// thread does what it does after the call (telling the test, waiting for the
// read), so that none of it writes over them; the gap itself comes back
// zeroed. Fails the test and returns nothing when the memory or the thread
// cannot be had or the memory cannot be read.
//
// Symbols that the loader binds lazily would be bound on this stack, over
// what the call left: the call should have run once before, and the test
// binary be linked with -z now.
Bytes run_on_owned_stack(const std::function<void()>& call);

}  // namespace ketvo_test
