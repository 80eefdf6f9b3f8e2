// SPDX-License-Identifier: Apache-2.0
#include "call.h"

#include <array>

namespace conform {
namespace {

struct Names {
  std::string_view fn;
  std::array<std::string_view, 4> inputs;
  std::array<std::string_view, 2> outputs;
};

const Names& names(Fn fn) {
  static const Names kInfo{"info", {}, {"out", ""}};
  static const Names kNew{"new", {"master_seed"}, {"out_provider", ""}};
  static const Names kPrepare{"prepare_context", {"blob"}, {"out_blob", "out_digest"}};
  static const Names kExtract{"extract_user_key", {"label"}, {"out_key", ""}};
  static const Names kEncap{
      "encapsulate_seeded", {"context", "seed"}, {"out_header", "out_secret"}};
  static const Names kDecap{
      "decapsulate_label", {"label", "user_key", "context", "header"}, {"out_secret", ""}};
  switch (fn) {
    case Fn::kInfo:
      return kInfo;
    case Fn::kNew:
      return kNew;
    case Fn::kPrepareContext:
      return kPrepare;
    case Fn::kExtractUserKey:
      return kExtract;
    case Fn::kEncapsulateSeeded:
      return kEncap;
    case Fn::kDecapsulateLabel:
      break;
  }
  return kDecap;
}

Call make(Fn fn, const HandleRecipe& h, std::vector<Bytes> inputs,
          std::vector<std::size_t> capacities) {
  Call call;
  call.fn = fn;
  call.handle = h;
  call.null_inputs.assign(inputs.size(), false);
  call.inputs = std::move(inputs);
  for (const std::size_t c : capacities) call.outputs.push_back(OutputSlot{false, false, c});
  return call;
}

}  // namespace

std::string_view fn_name(Fn fn) { return names(fn).fn; }

Op op_of(Fn fn) {
  switch (fn) {
    case Fn::kInfo:
      return Op::kInfo;
    case Fn::kNew:
      return Op::kNew;
    case Fn::kPrepareContext:
      return Op::kPrepareContext;
    case Fn::kExtractUserKey:
      return Op::kExtractUserKey;
    case Fn::kEncapsulateSeeded:
      return Op::kEncapsulateSeeded;
    case Fn::kDecapsulateLabel:
      break;
  }
  return Op::kDecapsulateLabel;
}

std::string output_name(Fn fn, std::size_t index) { return std::string(names(fn).outputs[index]); }
std::string input_name(Fn fn, std::size_t index) { return std::string(names(fn).inputs[index]); }

bool has_length(Fn fn, std::size_t index) {
  return fn != Fn::kNew && !(fn == Fn::kPrepareContext && index == 1);
}

Call info_call(std::size_t capacity) { return make(Fn::kInfo, {}, {}, {capacity}); }

Call new_call(const Bytes& master_seed, std::uint32_t max_labels) {
  return make(Fn::kNew, HandleRecipe{master_seed, max_labels, 0}, {master_seed}, {0});
}

Call prepare_call(const HandleRecipe& h, const Bytes& blob) {
  return make(Fn::kPrepareContext, h, {blob}, {blob.size(), kDigestLen});
}

Call extract_call(const HandleRecipe& h, const Bytes& label) {
  return make(Fn::kExtractUserKey, h, {label}, {kUserKeyLen});
}

Call encapsulate_call(const HandleRecipe& h, const Bytes& context, const Bytes& seed) {
  return make(Fn::kEncapsulateSeeded, h, {context, seed}, {kHeaderLen, kSecretLen});
}

Call decapsulate_call(const HandleRecipe& h, const Bytes& label, const Bytes& user_key,
                      const Bytes& context, const Bytes& header) {
  return make(Fn::kDecapsulateLabel, h, {label, user_key, context, header}, {kSecretLen});
}

bool is_size_refusal(const Call& call, const Outcome& outcome) {
  if (outcome.status != -1) return false;
  for (std::size_t i = 0; i < call.outputs.size() && i < outcome.lengths.size(); ++i) {
    const OutputSlot& slot = call.outputs[i];
    if (has_length(call.fn, i) && !slot.null_buffer && !slot.null_length &&
        outcome.lengths[i] > slot.capacity) {
      return true;
    }
  }
  return false;
}

bool gives_message(const Call& call, const Outcome& outcome) {
  // Every -1 of info is silent.
  return outcome.status == -1 && call.fn != Fn::kInfo && !is_size_refusal(call, outcome);
}

bool same_answer(const Outcome& a, const Outcome& b) {
  return a.status == b.status && a.outputs == b.outputs && a.lengths == b.lengths &&
         a.damage == b.damage;
}

bool wrote_message(const Outcome& outcome) {
  return outcome.status == -1 && !outcome.error_after.empty() &&
         outcome.message != MessageState::kUnchanged;
}

}  // namespace conform
