// SPDX-License-Identifier: Apache-2.0
// Calls and outcomes as a report shows them, one line each.
#pragma once

#include <string>

#include "call.h"

namespace conform {

// describe_call shows inputs in short hex, or in full hex with |full|.
std::string describe_call(const Call& call, bool full = false);
std::string describe_outcome(const Call& call, const Outcome& outcome);

}  // namespace conform
