// SPDX-License-Identifier: Apache-2.0
// The shrinking of a finding: its program is simplified one step at a time
// (fewer labels, shorter labels and seeds, the default handle, exact
// buffers, no changed byte) for as long as it fails the same way.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "program.h"

namespace conform::explore {

struct ShrinkBudget {
  std::size_t replays = 400;
  std::chrono::duration<double> time{20};
};

// shrink keeps each one-step simplification of |program| for which
// |fails_the_same| holds, smallest change first, until none does or the
// budget is spent, and returns the smallest program it found.
Program shrink(Program program, const std::function<bool(const Program&)>& fails_the_same,
               const ShrinkBudget& budget);

}  // namespace conform::explore
