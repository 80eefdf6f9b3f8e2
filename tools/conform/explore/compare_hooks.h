// SPDX-License-Identifier: Apache-2.0
// The candidate's comparisons, as the search sees them. A library built with
// -fsanitize=fuzzer-no-link reports each comparison of numbers to the hooks
// of SanitizerCoverage and calls memcmp and its kin by name;
// hook_candidate_comparisons points those imports of the candidate (and of
// any other library built for coverage) at hooks of this process, which
//
// - keep, for each place in the candidate's code that compares, the last
//   operands and whether the two sides were ever equal, for the mutator;
// - give libFuzzer a feature for each place and distance between the sides
//   (its extra counters), so that an input that comes closer to a
//   comparison the candidate makes is kept; and
// - hand each comparison on to libFuzzer's own hooks, whose tables its
//   byte mutator draws on.
//
// Only the search's own process is changed, after the candidate is loaded,
// so that every other mode of the tool runs as it always did.
#pragma once

#include <optional>
#include <string>

#include "comparison.h"

namespace conform::explore {

// hook_candidate_comparisons: false, with |error|, when an import could not
// be redirected or no library built for coverage is loaded.
bool hook_candidate_comparisons(std::string& error);

// begin_input: the serial number of the input about to run, which each
// comparison it makes carries.
void begin_input(std::uint64_t serial);

// recent_comparison draws one place the candidate compares at, most often
// one whose two sides were never equal, one side of which is a constant and
// the other moved with the inputs, with the operands it saw last; nullopt
// before any comparison.
std::optional<Comparison> recent_comparison(Rng& rng);

}  // namespace conform::explore
