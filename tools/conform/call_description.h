// SPDX-License-Identifier: Apache-2.0
// Calls and outcomes as a report shows them, one line each.
#pragma once

#include <string>

#include "call.h"

namespace conform {

// describe_call shows inputs in short hex, or in full hex with |full|.
std::string describe_call(const Call& call, bool full = false);
// describe_free: the free of a handle made from |recipe|.
std::string describe_free(const HandleRecipe& recipe);
std::string describe_outcome(const Call& call, const Outcome& outcome);

}  // namespace conform
