// SPDX-License-Identifier: Apache-2.0
// Runs a piece of a test in a forked child with a deadline, so that a call
// that never returns fails the test instead of hanging the run.
#pragma once

#include <chrono>
#include <ostream>

namespace ketvo_test {

enum class ChildEnd { kPassed, kFailed, kHung };

// Names the end in test failure messages.
inline void PrintTo(ChildEnd end, std::ostream* os) {
  *os << (end == ChildEnd::kPassed ? "passed" : end == ChildEnd::kFailed ? "failed" : "hung");
}

// run_in_child forks; the child runs |body| and reports whether it returned
// true. The parent waits up to |deadline| for that report, then kills the
// child either way. The child never runs exit handlers (it waits to be
// killed), so it may be left with threads or locks in any state.
ChildEnd run_in_child(bool (*body)(), std::chrono::milliseconds deadline);

}  // namespace ketvo_test
