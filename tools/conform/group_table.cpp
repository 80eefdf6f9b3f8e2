// SPDX-License-Identifier: Apache-2.0
#include "group_table.h"

#include <algorithm>
#include <iterator>

#include "heap_count.h"

namespace conform {
namespace {

// ---- the bodies, in the group's process ----------------------------------------

// in_session runs |check| in a session at the group's level and turns its
// tally into the group's result.
GroupResult in_session(const GroupContext& c, const std::function<void(Session&)>& check) {
  Session session(c.level, c.reference, c.candidate.api());
  check(session);
  session.finish();
  const Tally& t = session.tally();
  GroupResult r;
  r.cases = t.cases;
  r.failures = t.failures;
  r.first_failure = t.first_failure;
  r.note = t.summary();
  r.state = t.failures == 0 ? GroupState::kPassed : GroupState::kFailed;
  return r;
}

template <void (*Check)(Session&, const GroupConfig&)>
GroupResult checks(const GroupContext& c) {
  return in_session(c, [&](Session& s) { Check(s, c.config); });
}

GroupResult loading(const GroupContext& c) { return check_loading(c.candidate); }

GroupResult frame(const GroupContext& c) {
  std::string declared;
  GroupResult r = in_session(c, [&](Session& s) {
    check_frame(s, c.reference);
    declared = declared_semantics(s.candidate());
  });
  r.declared = "declares " + declared;
  r.note = r.declared + (r.note.empty() ? "" : "; " + r.note);
  r.same_semantics = claims_reference_semantics(c.reference, c.candidate.api());
  return r;
}

GroupResult self_test(const GroupContext& c) {
  return in_session(c, [](Session& s) { check_self_test(s); });
}

GroupResult random_cases(const GroupContext& c) {
  if (!c.candidate.api().has_keyed_calls()) {
    GroupResult missing;
    missing.state = GroupState::kSkipped;
    missing.note = "needs every function of the library";
    return missing;
  }
  RandomConfig config = c.random;
  config.exact = c.level == Level::kExact;
  return run_random_cases(c.reference, c.candidate.api(), config);
}

// ---- what the run's process adds -------------------------------------------------

std::string heap_lead(const RunState&, Level) {
  return heap::active() ? "" : "leaks are not counted: " + heap::inactive_reason();
}

std::string known_answers_lead(const RunState& s, Level) {
  return "known answers from " + s.vectors;
}

std::string level_lead(const RunState&, Level level) {
  return level == Level::kExact ? "exact level" : "contract level";
}

void learn_loading(const GroupResult& r, RunState& s) {
  s.missing = r.missing;
  // A failure with no function named missing: the library did not load.
  s.unloadable = r.state == GroupState::kFailed && r.missing.empty();
}

void learn_self_test(const GroupResult& r, RunState& s) {
  s.self_test_passed = r.state == GroupState::kPassed;
}

void learn_frame(const GroupResult& r, RunState& s) {
  s.reference_semantics = r.same_semantics;
  // A frame group that died declares nothing: the description was not read.
  s.description = r.declared;
}

constexpr GroupRow kRows[] = {
    {1, "loading", LevelRule::kContract, kNoNeed, loading, Runs::kAlways, heap_lead, learn_loading},
    {2, "frame", LevelRule::kContract, kNoNeed, frame, Runs::kAlways, nullptr, learn_frame},
    {3, "size queries", LevelRule::kContract, kKeyedCalls, checks<check_size_queries>},
    {4, "refusals", LevelRule::kContract, kKeyedCalls, checks<check_refusals>},
    {5, "determinism", LevelRule::kContract, kKeyedCalls, checks<check_determinism>},
    {6, "round trips", LevelRule::kContract, kKeyedCalls, checks<check_round_trips>},
    {7, "threads", LevelRule::kContract, kKeyedCalls, checks<check_threads>},
    {8, "self-test", LevelRule::kContract, kSelfTest, self_test, Runs::kAlways, nullptr,
     learn_self_test},
    {9, "exact agreement", LevelRule::kExact, kReferenceSemantics | kKeyedCalls,
     checks<check_exact>, Runs::kAlways, known_answers_lead},
    {10, "out of memory", LevelRule::kAsDeclared, kKeyedCalls | kHeapCount,
     checks<check_out_of_memory>, Runs::kAlways, level_lead},
    // Every random case may call any function: the group finds out in its
    // process which the candidate has.
    {11, "random cases", LevelRule::kAsDeclared, kNoNeed, random_cases, Runs::kWithRandomCases,
     level_lead},
};

// ---- needs ---------------------------------------------------------------------

bool lacks(const RunState& s, std::string_view name) {
  return std::find(s.missing.begin(), s.missing.end(), name) != s.missing.end();
}

bool has_reference_semantics(const RunState& s) { return s.reference_semantics || s.exact_option; }

bool has_keyed_calls(const RunState& s) {
  for (const char* name :
       {"ketvo_ibbe_provider_last_error", "ketvo_ibbe_provider_new", "ketvo_ibbe_provider_free",
        "ketvo_ibbe_provider_prepare_context", "ketvo_ibbe_provider_extract_user_key",
        "ketvo_ibbe_provider_encapsulate_seeded", "ketvo_ibbe_provider_decapsulate_label"}) {
    if (lacks(s, name)) return false;
  }
  return true;
}

bool has_self_test(const RunState& s) { return !lacks(s, "ketvo_ibbe_provider_self_test"); }

bool counts_the_heap(const RunState&) { return heap::Refusal::available(); }

std::string other_semantics(const RunState& s) {
  const std::string declared =
      s.description.empty() ? "has no readable description" : s.description;
  return "the candidate " + declared + ", not the reference's semantics";
}

std::string lacks_keyed_calls(const RunState&) { return "needs every function of the library"; }
std::string lacks_self_test(const RunState&) { return "needs ketvo_ibbe_provider_self_test"; }
std::string uncounted_heap(const RunState&) {
  return "unavailable: refusing the candidate's allocations needs the heap count, and " +
         heap::inactive_reason();
}

// In the order a group checks them: the first one unmet says why it is skipped.
struct NeedRule {
  Need need;
  bool (*met)(const RunState&);
  std::string (*why)(const RunState&);
};
constexpr NeedRule kNeedRules[] = {
    {kReferenceSemantics, has_reference_semantics, other_semantics},
    {kKeyedCalls, has_keyed_calls, lacks_keyed_calls},
    {kSelfTest, has_self_test, lacks_self_test},
    {kHeapCount, counts_the_heap, uncounted_heap},
};

}  // namespace

std::span<const GroupRow> group_rows() { return kRows; }

int number_after_groups() {
  int last = 0;
  for (const GroupRow& row : kRows) last = std::max(last, row.number);
  return last + 1;
}

bool in_run(const GroupRow& row, const RunState& state) {
  return row.runs == Runs::kAlways || state.random_count > 0;
}

std::string progress_head(const GroupRow& row) {
  if (row.runs != Runs::kAlways) return row.name;
  const auto always = std::count_if(std::begin(kRows), std::end(kRows),
                                    [](const GroupRow& r) { return r.runs == Runs::kAlways; });
  return "[" + std::to_string(row.number) + "/" + std::to_string(always) + "] " + row.name;
}

Level level_of(const GroupRow& row, const RunState& state) {
  switch (row.level) {
    case LevelRule::kContract:
      return Level::kContract;
    case LevelRule::kExact:
      return Level::kExact;
    case LevelRule::kAsDeclared:
      break;
  }
  return has_reference_semantics(state) ? Level::kExact : Level::kContract;
}

std::string unmet_need(const GroupRow& row, const RunState& state) {
  for (const NeedRule& rule : kNeedRules) {
    if ((row.needs & rule.need) != 0 && !rule.met(state)) return rule.why(state);
  }
  return "";
}

bool exact_level_follows(const GroupRow& row, const RunState& state) {
  for (const GroupRow* later = &row + 1; later != std::end(kRows); ++later) {
    if (later->level == LevelRule::kExact && in_run(*later, state) &&
        unmet_need(*later, state).empty()) {
      return true;
    }
  }
  return false;
}

GroupResult skipped(const GroupRow& row, const std::string& why) {
  GroupResult r;
  r.number = row.number;
  r.name = row.name;
  r.state = GroupState::kSkipped;
  r.note = why;
  return r;
}

void with_lead(const GroupRow& row, const RunState& state, GroupResult& result) {
  if (row.lead == nullptr) return;
  const std::string lead = row.lead(state, level_of(row, state));
  if (lead.empty()) return;
  result.note = result.note.empty() ? lead : lead + "; " + result.note;
}

GroupResult with_candidate(const std::string& path,
                           const std::function<GroupResult(const ProviderLibrary&)>& body) {
  std::string error;
  const auto candidate = ProviderLibrary::open(path, error, Role::kCandidate);
  if (candidate) return body(*candidate);
  GroupResult r;
  r.state = GroupState::kFailed;
  r.failures = 1;
  r.first_failure = "cannot load " + path + ": " + error;
  return r;
}

}  // namespace conform
