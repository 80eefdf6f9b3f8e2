// SPDX-License-Identifier: Apache-2.0
#include "sequence.h"

#include <algorithm>

namespace conform::explore {
namespace {

constexpr std::size_t kKeyInput = 1;
constexpr std::size_t kContextInput = 2;
constexpr std::size_t kHeaderInput = 3;
// The cached handles are renewed after this many sequences, so that a long
// search does not hold every master seed it ever tried.
constexpr std::size_t kRunsPerHandleSet = 512;

Bytes made_value(const Made& made, const Bytes& output) {
  Bytes value = output;
  for (const auto& [at, mask] : made.changes) {
    if (!value.empty()) value[at % value.size()] ^= mask;
  }
  return value;
}

const Bytes& first_output(const Outcome& outcome) {
  static const Bytes kNone;
  return outcome.status == 0 && !outcome.outputs.empty() ? outcome.outputs[0] : kNone;
}

// with_made sets the made inputs of |step| from the outcomes of one side.
template <typename OutcomeOf>
Call with_made(const Step& step, OutcomeOf outcome_of) {
  Call call = step.call;
  if (step.key.made) {
    call.inputs[kKeyInput] = made_value(step.key, first_output(outcome_of(step.key.step)));
  }
  if (step.header.made) {
    call.inputs[kHeaderInput] = made_value(step.header, first_output(outcome_of(step.header.step)));
  }
  return call;
}

// origin_of: where a decapsulation's input came from, as the candidate got
// it: its own output, that output with bytes changed, or given bytes.
Origin origin_of(const Made& made) {
  if (!made.made) return Origin::kForeign;
  return made.changes.empty() ? Origin::kOwn : Origin::kChanged;
}

}  // namespace

std::uint64_t call_hash(const Call& call) {
  std::uint64_t h = 14695981039346656037ull;
  auto add = [&h](std::uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
  add(static_cast<std::uint8_t>(call.fn));
  for (const Bytes& input : call.inputs) {
    for (std::size_t i = 0; i < sizeof(std::size_t); ++i)
      add(static_cast<std::uint8_t>(input.size() >> (8 * i)));
    for (const std::uint8_t b : input) add(b);
  }
  return h;
}

std::string failure_kind(Fn fn, const std::string& why) {
  std::size_t cut = why.size();
  for (const char* end : {" at byte", " (", ": ", ", "}) cut = std::min(cut, why.find(end));
  return std::string(fn_name(fn)) + ": " + why.substr(0, cut);
}

void Judge::clear() {
  reference_handles_.clear();
  candidate_handles_.clear();
}

Verdict Judge::run(const Sequence& sequence) {
  Verdict verdict;
  Tally tally;
  std::vector<Pair> done;
  stopped_ = false;
  for (std::size_t i = 0; i < sequence.size() && !stopped_; ++i) {
    ++verdict.cases;
    verdict.failure = judge_step(sequence, i, done, tally, verdict);
    if (!verdict.failure.empty()) break;
  }
  verdict.accepted = tally.summary();
  if (++runs_ % kRunsPerHandleSet == 0) clear();
  return verdict;
}

std::string Judge::judge_step(const Sequence& sequence, std::size_t i, std::vector<Pair>& done,
                              Tally& tally, Verdict& verdict) {
  std::string& kind = verdict.kind;
  const Step& step = sequence[i];
  const Call ref_call =
      with_made(step, [&](std::size_t j) -> const Outcome& { return done[j].reference; });
  const Call cand_call =
      with_made(step, [&](std::size_t j) -> const Outcome& { return done[j].candidate; });
  const Outcome ref = run_call(reference_, reference_handles_, ref_call);
  RunOptions options;
  options.expected_message = expected_message(ref_call, ref);
  if (cand_call.fn == Fn::kDecapsulateLabel) {
    verdict.seen_key = cand_call.inputs[kKeyInput];
    verdict.seen_header = cand_call.inputs[kHeaderInput];
  }
  if (in_progress_ != nullptr) {
    const std::uint64_t hash = call_hash(cand_call);
    if (std::binary_search(avoided_.begin(), avoided_.end(), hash)) {
      stopped_ = true;
      return "";
    }
    options.name_the_call = false;
    call_hash_->store(hash, std::memory_order_relaxed);
    in_progress_->store(static_cast<std::int32_t>(cand_call.fn), std::memory_order_relaxed);
  }
  const Outcome cand = run_call(candidate_, candidate_handles_, cand_call, options);
  if (in_progress_ != nullptr) in_progress_->store(-1, std::memory_order_relaxed);
  done.push_back(Pair{ref, cand});
  // A handle that neither side can create: the creation itself was compared.
  if (ref.status == kNotRun && cand.status == kNotRun) return "";

  std::string why = difference(level_, ref_call, ref, cand);
  if (!why.empty()) {
    InputOrigins origins;
    if (step.call.fn == Fn::kDecapsulateLabel) {
      origins.user_key = origin_of(step.key);
      origins.header = origin_of(step.header);
      origins.own_answer = [&] {
        return own_made_answer(reference_, reference_handles_, ref_call);
      };
    }
    const std::string alternative = allowed_alternative(level_, ref_call, ref, cand, origins);
    if (!alternative.empty()) {
      tally.accept(alternative, describe_call(cand_call));
      return "";
    }
    kind = failure_kind(step.call.fn, why);
    return mismatch_text(cand_call, ref, cand, why);
  }
  // The round trip: a member's decapsulation with the key and the header
  // that its side made for it recovers that side's secret.
  if (step.call.fn != Fn::kDecapsulateLabel || !step.key.made || !step.header.made ||
      !step.key.changes.empty() || !step.header.changes.empty() || ref.status != 0) {
    return "";
  }
  const Step& extraction = sequence[step.key.step];
  const Step& encapsulation = sequence[step.header.step];
  const Pair& sent = done[step.header.step];
  if (extraction.call.inputs[0] != step.call.inputs[0] ||
      encapsulation.call.inputs[0] != step.call.inputs[kContextInput] ||
      encapsulation.call.handle != step.call.handle || extraction.call.handle != step.call.handle ||
      sent.reference.outputs.size() < 2 || ref.outputs[0] != sent.reference.outputs[1] ||
      sent.candidate.outputs.size() < 2) {
    return "";
  }
  const Bytes& secret = sent.candidate.outputs[1];
  if (cand.outputs[0] == secret) return "";
  kind = std::string(fn_name(step.call.fn)) + ": round trip fails";
  return describe_call(cand_call) + ": candidate 0, out_secret=" + short_hex(cand.outputs[0]) +
         ", not the secret " + short_hex(secret) +
         " of its encapsulation of the context (round trip fails)";
}

std::vector<RecordedCall> Judge::reference_answers(const Sequence& sequence) {
  std::vector<RecordedCall> answers;
  for (const Step& step : sequence) {
    const Call call =
        with_made(step, [&](std::size_t j) -> const Outcome& { return answers[j].outcome; });
    answers.push_back(RecordedCall{call, run_call(reference_, reference_handles_, call)});
  }
  return answers;
}

}  // namespace conform::explore
