// SPDX-License-Identifier: Apache-2.0
#include "isolated_replay.h"

#include "group_table.h"
#include "groups.h"
#include "isolated_run.h"

namespace conform::explore {
namespace {

// The replay's child hands the failure's kind to the parent in the first
// line of the note; the rest is the note.
constexpr char kKindEnd = '\n';

// died_kind: the kind of a run whose process died, from the text that
// names the call in progress, "decapsulate_label(...): killed by SIGSEGV".
std::string died_kind(const std::string& failure) {
  const std::size_t paren = failure.find('(');
  const std::size_t cause = failure.rfind("): ");
  const std::string fn = failure.substr(0, paren);
  std::string why = cause == std::string::npos ? failure : failure.substr(cause + 3);
  if (why.rfind("no answer within", 0) == 0) why = "no answer";
  return fn + ": " + why;
}

}  // namespace

int replay_number() { return number_after_groups(); }

bool read_level(Target& target, bool exact, std::string& declared, std::string& error) {
  const GroupResult r = run_isolated(
      replay_number(), kReplayName,
      [&] {
        std::string why;
        GroupResult g;
        const auto candidate = ProviderLibrary::open(target.candidate, why, Role::kCandidate);
        if (!candidate || !candidate->api().has_keyed_calls()) {
          g.state = GroupState::kFailed;
          g.first_failure = candidate ? "it lacks a function of the library" : why;
          return g;
        }
        g.same_semantics = claims_reference_semantics(*target.reference, candidate->api());
        g.note = declared_semantics(candidate->api());
        return g;
      },
      target.timeout);
  if (r.state != GroupState::kPassed) {
    error = "cannot load " + target.candidate + ": " + r.first_failure;
    return false;
  }
  target.level = r.same_semantics || exact ? Level::kExact : Level::kContract;
  declared = r.note;
  return true;
}

GroupResult replay_isolated(const Sequence& sequence, const Target& target, std::string& kind) {
  GroupResult r = run_isolated(
      replay_number(), kReplayName,
      [&] {
        std::string why;
        GroupResult g;
        const auto candidate = ProviderLibrary::open(target.candidate, why, Role::kCandidate);
        if (!candidate) {
          g.state = GroupState::kFailed;
          g.failures = 1;
          g.first_failure = "cannot load: " + why;
          return g;
        }
        Judge judge(target.level, *target.reference, candidate->api());
        const Verdict v = judge.run(sequence);
        judge.clear();
        g.cases = v.cases;
        g.failures = v.failure.empty() ? 0 : 1;
        g.state = v.failure.empty() ? GroupState::kPassed : GroupState::kFailed;
        g.first_failure = v.failure;
        g.note = v.kind + kKindEnd + v.accepted;
        return g;
      },
      target.timeout);
  const std::size_t end = r.note.find(kKindEnd);
  if (end != std::string::npos) {
    kind = r.note.substr(0, end);
    r.note.erase(0, end + 1);
  } else {
    kind = r.state == GroupState::kFailed ? died_kind(r.first_failure) : "";
  }
  return r;
}

}  // namespace conform::explore
