// SPDX-License-Identifier: Apache-2.0
#include "foreign_inputs.h"

#include "provider_call.h"
#include "session.h"

namespace conform {
namespace {

// decapsulate_label's inputs: label, user key, context, header.
constexpr std::size_t kLabelInput = 0;
constexpr std::size_t kUserKeyInput = 1;
constexpr std::size_t kContextInput = 2;
constexpr std::size_t kHeaderInput = 3;

// refusal is the answer of a backend that refuses |call| with a message and
// writes nothing.
Outcome refusal(const Call& call) {
  Outcome out;
  out.status = -1;
  out.outputs.assign(call.outputs.size(), Bytes{});
  for (const OutputSlot& o : call.outputs) out.lengths.push_back(o.capacity);
  return out;
}

bool refused_as_it_may(const Call& ref_call, const Outcome& ref, const Outcome& cand,
                       const InputOrigins& origins) {
  const bool not_own = origins.user_key != Origin::kOwn || origins.header != Origin::kOwn;
  return not_own && ref.status == 0 &&
         contract_difference(ref_call, refusal(ref_call), cand).empty();
}

bool answered_as_with_its_own(const Call& ref_call, const Outcome& ref, const Outcome& cand,
                              const InputOrigins& origins) {
  if (origins.user_key != Origin::kChanged || !origins.own_answer || cand.status != 0 ||
      !gives_message(ref_call, ref)) {
    return false;
  }
  const std::optional<Outcome> own = origins.own_answer();
  return own && own->status == 0 && contract_difference(ref_call, *own, cand).empty();
}

}  // namespace

std::string foreign_input_alternative(const Call& ref_call, const Outcome& ref, const Outcome& cand,
                                      const InputOrigins& origins) {
  if (ref_call.fn != Fn::kDecapsulateLabel) return "";
  if (refused_as_it_may(ref_call, ref, cand, origins)) {
    return "a refusal of a user key or header it did not make, where the reference answers 0";
  }
  if (answered_as_with_its_own(ref_call, ref, cand, origins)) {
    return "an answer of its own to its user key with bytes changed, which the reference refuses";
  }
  return "";
}

std::optional<Outcome> own_made_answer(const ProviderApi& reference, HandleCache& handles,
                                       const Call& ref_call) {
  if (ref_call.fn != Fn::kDecapsulateLabel || ref_call.null_handle ||
      ref_call.null_inputs[kLabelInput] || ref_call.null_inputs[kContextInput]) {
    return std::nullopt;
  }
  const HandleRecipe& h = ref_call.handle;
  const Outcome key = run_call(reference, handles, extract_call(h, ref_call.inputs[kLabelInput]));
  const Outcome header = run_call(
      reference, handles, encapsulate_call(h, ref_call.inputs[kContextInput], bytes_of("own")));
  if (key.status != 0 || header.status != 0) return std::nullopt;
  // Changed bytes, not a changed length: a length the reference refuses
  // stays refused.
  if (ref_call.inputs[kUserKeyInput].size() != key.outputs[0].size() ||
      ref_call.inputs[kHeaderInput].size() != header.outputs[0].size()) {
    return std::nullopt;
  }
  Call own = ref_call;
  own.inputs[kUserKeyInput] = key.outputs[0];
  own.inputs[kHeaderInput] = header.outputs[0];
  return run_call(reference, handles, own);
}

}  // namespace conform
