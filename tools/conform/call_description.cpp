// SPDX-License-Identifier: Apache-2.0
#include "call_description.h"

namespace conform {

namespace {

std::string handle_text(const HandleRecipe& h, const std::string& seed) {
  return "provider{seed=" + seed + ", max_labels=" + std::to_string(h.max_labels) + "}";
}

}  // namespace

std::string describe_free(const HandleRecipe& recipe) {
  return "free(" + handle_text(recipe, short_hex(recipe.master_seed)) + ")";
}

std::string describe_call(const Call& call, bool full) {
  auto show = [full](const Bytes& b) {
    return full ? (b.empty() ? std::string("\"\"") : hex(b)) : short_hex(b);
  };
  std::string text = std::string(fn_name(call.fn)) + "(";
  std::string sep;
  auto arg = [&](const std::string& s) {
    text += sep + s;
    sep = ", ";
  };
  if (call.fn == Fn::kNew) {
    if (!call.null_inputs.empty() && call.null_inputs[0]) {
      arg("master_seed=null");
    } else {
      arg("master_seed=" + show(call.inputs[0]));
    }
    arg("max_labels=" + std::to_string(call.handle.max_labels));
    if (call.outputs[0].null_buffer) arg("out_provider=null");
    return text + ")";
  }
  if (call.fn != Fn::kInfo) {
    if (call.null_handle) {
      arg("provider=null");
    } else {
      arg(handle_text(call.handle, show(call.handle.master_seed)));
    }
  }
  for (std::size_t i = 0; i < call.inputs.size(); ++i) {
    arg(input_name(call.fn, i) + "=" + (call.null_inputs[i] ? "null" : show(call.inputs[i])));
  }
  for (std::size_t i = 0; i < call.outputs.size(); ++i) {
    const OutputSlot& o = call.outputs[i];
    const std::string name = output_name(call.fn, i);
    if (o.null_buffer) {
      arg(name + "=null");
    } else if (has_length(call.fn, i) && o.null_length) {
      arg(name + "_len=null");
    } else if (has_length(call.fn, i)) {
      arg(name + "[" + std::to_string(o.capacity) + "]");
    }
  }
  return text + ")";
}

std::string describe_outcome(const Call& call, const Outcome& outcome) {
  if (outcome.status == kNotRun) return outcome.damage;
  std::string text = std::to_string(outcome.status);
  if (gives_message(call, outcome)) {
    switch (outcome.message) {
      case MessageState::kUnchanged:
        // What the text holds is the priming call's, not this call's.
        text += ", error text unchanged";
        break;
      case MessageState::kUndecided:
        text += " \"" + printable(outcome.error_after) + "\" (the priming calls' text too)";
        break;
      case MessageState::kWritten:
        text += " \"" + printable(outcome.error_after) + "\"";
        break;
    }
  } else if (outcome.error_after != outcome.error_before) {
    text += ", error text changed to \"" + printable(outcome.error_after) + "\"";
  }
  for (std::size_t i = 0; i < call.outputs.size() && i < outcome.lengths.size(); ++i) {
    const std::string name = output_name(call.fn, i);
    if (outcome.status == 0 && call.fn != Fn::kNew) {
      text += ", " + name + "=" + short_hex(outcome.outputs[i]);
    } else if (has_length(call.fn, i) && outcome.lengths[i] != call.outputs[i].capacity) {
      text += ", " + name + "_len=" + std::to_string(outcome.lengths[i]);
    }
  }
  if (!outcome.damage.empty()) text += "; " + outcome.damage;
  return text;
}

}  // namespace conform
