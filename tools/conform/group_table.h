// SPDX-License-Identifier: Apache-2.0
// The groups of a conformance run as a table: one row per group, with its
// number and name, the level it compares at, what it needs and the body that
// runs in its process. A run goes down the table in order; a group is added
// by adding its row.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "group_result.h"
#include "groups.h"
#include "provider_library.h"
#include "random_cases.h"
#include "session.h"

namespace conform {

// RunState: what the run knows when a group's turn comes, from its options
// and from the groups before.
struct RunState {
  bool exact_option = false;       // --exact
  std::uint64_t random_count = 0;  // --random N
  std::string vectors;             // the known-answer file
  // Learnt from the loading group.
  bool unloadable = false;
  std::vector<std::string> missing;  // the functions the candidate lacks
  // Learnt from the frame group.
  bool reference_semantics = false;  // the candidate declares the reference's semantics
  std::string description;           // its note: what the candidate declares; "" if unread
  // Learnt from the self-test group.
  bool self_test_passed = false;
};

// How a group compares: at the contract level, at the exact level, or at the
// exact level when the candidate declares the reference's semantics (or
// --exact asks for it).
enum class LevelRule { kContract, kExact, kAsDeclared };

// What a group needs; a group that lacks one is skipped and says why.
enum Need : unsigned {
  kNoNeed = 0,
  kReferenceSemantics = 1u << 0,  // declared, or --exact
  kKeyedCalls = 1u << 1,          // every function the handle-based calls use
  kSelfTest = 1u << 2,
  kHeapCount = 1u << 3,  // the tool counts (and so can refuse) the candidate's heap
};

// Whether a group is part of every run, or only of runs that ask for it
// (no line at all otherwise).
enum class Runs { kAlways, kWithRandomCases };

// What a group's body has in the group's process.
struct GroupContext {
  const ProviderLibrary& candidate;
  const ProviderApi& reference;
  Level level;
  const GroupConfig& config;
  const RandomConfig& random;
};

struct GroupRow {
  int number;
  const char* name;
  LevelRule level;
  unsigned needs;  // Need flags
  GroupResult (*body)(const GroupContext&);
  Runs runs = Runs::kAlways;
  // lead: the text put before the note of the group's result in the run's
  // own process, so that a group whose process died says it too.
  std::string (*lead)(const RunState&, Level) = nullptr;
  // learn: what the run takes from the group's result for the groups after.
  void (*learn)(const GroupResult&, RunState&) = nullptr;
};

std::span<const GroupRow> group_rows();
// number_after_groups: the first number past every row's, from which the
// modes beside the groups (a replay, a search) number the groups they report,
// so that no line of theirs reads as one of the table's groups.
int number_after_groups();

// in_run: |row| is part of a run in |state|.
bool in_run(const GroupRow& row, const RunState& state);
// progress_head: what the progress line shows while |row| runs, "[3/10] size
// queries"; a group that only some runs have shows its name alone.
std::string progress_head(const GroupRow& row);
Level level_of(const GroupRow& row, const RunState& state);
// exact_level_follows: a group at the exact level comes after |row| (one of
// group_rows()) in a run in |state|, as far as the run knows yet.
bool exact_level_follows(const GroupRow& row, const RunState& state);
// unmet_need says why |row| cannot run in |state|, or returns "" when it can.
std::string unmet_need(const GroupRow& row, const RunState& state);
// skipped is the result of a group that does not run, and why.
GroupResult skipped(const GroupRow& row, const std::string& why);
// with_lead puts |row|'s lead before the note of |result|.
void with_lead(const GroupRow& row, const RunState& state, GroupResult& result);

// with_candidate is the one place a group's process loads the candidate: it
// runs |body| on it, or fails the group when it cannot be loaded.
GroupResult with_candidate(const std::string& path,
                           const std::function<GroupResult(const ProviderLibrary&)>& body);

}  // namespace conform
