// SPDX-License-Identifier: Apache-2.0
#include "session.h"

namespace conform {

void Tally::fail(const std::string& what) {
  ++cases;
  if (failures++ == 0) first_failure = what;
}

std::string contract_difference(const Call& ref_call, const Outcome& ref, const Outcome& cand) {
  if (cand.status == kNotRun) return "the call could not be made";
  if (!cand.damage.empty()) return cand.damage;
  if (cand.status != ref.status) return "status differs";
  for (std::size_t i = 0; i < ref.lengths.size() && i < cand.lengths.size(); ++i) {
    if (ref.lengths[i] != cand.lengths[i]) return output_name(ref_call.fn, i) + "_len differs";
  }
  if (gives_message(ref_call, ref)) {
    if (cand.error_after.empty()) return "no message";
  } else if (cand.error_after != cand.error_before) {
    return "the error text changed";
  }
  // A prepared blob is a copy of the input in every backend.
  if (ref_call.fn == Fn::kPrepareContext && ref.status == 0 && cand.outputs[0] != ref.outputs[0]) {
    return "out_blob is not a copy of the blob";
  }
  return "";
}

std::string exact_difference(const Call& ref_call, const Outcome& ref, const Outcome& cand) {
  std::string why = contract_difference(ref_call, ref, cand);
  if (!why.empty()) return why;
  if (gives_message(ref_call, ref) && cand.error_after != ref.error_after) {
    return "message differs";
  }
  for (std::size_t i = 0; i < ref.outputs.size() && i < cand.outputs.size(); ++i) {
    if (ref.outputs[i] != cand.outputs[i]) return output_name(ref_call.fn, i) + " differs";
  }
  return "";
}

std::string mismatch_text(const Call& call, const Outcome& ref, const Outcome& cand,
                          const std::string& why) {
  std::string text = describe_call(call) + ": reference " + describe_outcome(call, ref) +
                     "; candidate " + describe_outcome(call, cand);
  // A breach of the canaries is already part of the candidate's outcome.
  return why == cand.damage ? text : text + " (" + why + ")";
}

Outcome Session::call_reference(const Call& call) {
  Outcome out = run_call(reference_, reference_handles_, call);
  if (recorder_ != nullptr) recorder_->push_back(RecordedCall{call, out});
  return out;
}

Outcome Session::call_candidate(const Call& call) {
  return run_call(candidate_, candidate_handles_, call);
}

Outcome Session::both(const Call& ref_call, const Call& cand_call) {
  const Outcome ref = call_reference(ref_call);
  const Outcome cand = call_candidate(cand_call);
  const std::string why = level_ == Level::kExact ? exact_difference(ref_call, ref, cand)
                                                  : contract_difference(ref_call, ref, cand);
  if (why.empty()) {
    tally_.pass();
  } else {
    tally_.fail(mismatch_text(cand_call, ref, cand, why));
  }
  return cand;
}

Outcome Session::on_candidate(const Call& call) {
  if (level_ == Level::kExact) return both(call);
  Outcome cand = call_candidate(call);
  // The canaries hold on every call, whatever the group checks.
  if (!cand.damage.empty()) tally_.fail(describe_call(call) + ": " + cand.damage);
  return cand;
}

void Session::expect(bool ok, const std::string& failure) {
  if (level_ == Level::kExact) return;
  require(ok, failure);
}

void Session::require(bool ok, const std::string& failure) {
  if (ok) {
    tally_.pass();
  } else {
    tally_.fail(failure);
  }
}

}  // namespace conform
