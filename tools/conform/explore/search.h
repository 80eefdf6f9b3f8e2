// SPDX-License-Identifier: Apache-2.0
// The libFuzzer side of --explore, in a process of its own: libFuzzer
// (linked from clang's runtime archive, driven through LLVMFuzzerRunDriver)
// makes each input a program, the judge runs it on the reference and the
// candidate, and the candidate's own coverage counters and comparisons guide
// the search. A mismatch is noted on standard error and the search goes on;
// a crash or a hang ends the process, and libFuzzer leaves the input behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "provider_library.h"
#include "session.h"

namespace conform::explore {

// SearchShared: what a search's process shares with the tool's: the inputs
// it ran, and the function of the candidate call in progress (-1 for none),
// which tells what a crash or a hang interrupted without a replay.
struct SearchShared {
  std::atomic<std::uint64_t> executions{0};
  std::atomic<std::int32_t> call_in_progress{-1};
  std::atomic<std::uint64_t> call_hash{0};  // of the call in progress (call_hash)
};

struct SearchPlan {
  Level level = Level::kContract;
  const ProviderApi* reference = nullptr;
  std::string candidate;
  std::string corpus;           // kept between runs; libFuzzer adds to it
  std::string seeds;            // the first inputs, read but never written
  std::string findings;         // where a mismatching input is written
  std::string artifact_prefix;  // where libFuzzer writes a crashing input
  std::uint32_t seed = 1;
  int seconds = 1;
  int timeout = 3;  // seconds one input may take
  // Other searches add to the same corpus: it is read again now and then.
  // A search alone never reads it again, since what it reads would depend
  // on the time and no longer on the seed.
  bool shared_corpus = false;
  SearchShared* shared = nullptr;
  std::vector<std::uint64_t> avoid;  // sorted hashes of calls that crashed or hung
};

// The line a search writes for each new kind of mismatch:
// kFindingMark, the file, a tab, the kind.
inline constexpr char kFindingMark[] = "ketvo-ibbe-conform finding\t";

// run_search loads the candidate and searches until the plan's time is up;
// it never returns.
[[noreturn]] void run_search(const SearchPlan& plan);

}  // namespace conform::explore
