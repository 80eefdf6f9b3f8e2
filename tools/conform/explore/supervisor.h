// SPDX-License-Identifier: Apache-2.0
// The searches of --explore, each in a process of its own, watched from the
// tool's process: a search that a crash or a hang of the candidate ended is
// started again on the same corpus while time is left, and every input that
// failed (a mismatch the search noted, or the input libFuzzer kept of a
// crash) is handed on. On a terminal, a line shows the progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "call.h"
#include "search.h"

namespace conform::explore {

struct Jobs {
  SearchPlan plan;  // each job's seed and time are set from it
  unsigned count = 1;
  std::string work;  // a folder of the run's own: artifacts and findings
};

// What a crash or a hang interrupted when it came outside the candidate's
// calls, in the kind of its RawFinding.
inline constexpr char kOutsideTheCandidate[] = "the checker";

struct RawFinding {
  std::string path;  // the input
  // The kind of mismatch, or for a crash or a hang "crash-" or "timeout-"
  // and the function it interrupted, which a replay names in full.
  std::string kind;
  double seconds = 0;  // into the search when it was found
};

struct SearchSummary {
  std::vector<RawFinding> findings;
  std::uint64_t executions = 0;
  std::size_t coverage = 0;  // the most points of the candidate one search covered
  double seconds = 0;
  std::string error;  // why no search could run
};

SearchSummary run_jobs(const Jobs& jobs);

}  // namespace conform::explore
