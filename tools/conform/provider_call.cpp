// SPDX-License-Identifier: Apache-2.0
#include "provider_call.h"

#include <array>

#include "isolated_run.h"

namespace conform {
namespace {

constexpr std::size_t kGuard = 16;
constexpr std::uint8_t kFill = 0xa5;

// GuardedBuffer is one output buffer with canary bytes on both sides, every
// byte preset to kFill.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t capacity)
      : capacity_(capacity), storage_(kGuard + capacity + kGuard, kFill) {}
  std::uint8_t* data() { return storage_.data() + kGuard; }
  std::size_t capacity() const { return capacity_; }

  // check returns the first breach: |kept| bytes of the buffer may have been
  // written (the result), all the others must still be fill bytes.
  std::string check(const std::string& name, std::size_t kept) const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (storage_[i] != kFill) return "wrote before the start of " + name;
      if (storage_[kGuard + capacity_ + i] != kFill) {
        return "wrote past the capacity of " + name;
      }
    }
    for (std::size_t i = kept; i < capacity_; ++i) {
      if (storage_[kGuard + i] != kFill) {
        return kept == 0 ? "wrote into " + name + " without succeeding"
                         : "wrote past the result in " + name + " (byte " + std::to_string(i) + ")";
      }
    }
    return "";
  }

  Bytes result(std::size_t len) const {
    return Bytes(storage_.begin() + kGuard, storage_.begin() + kGuard + len);
  }

 private:
  std::size_t capacity_;
  std::vector<std::uint8_t> storage_;
};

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

bool has_length(Fn fn, std::size_t index) {
  return fn != Fn::kNew && !(fn == Fn::kPrepareContext && index == 1);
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

const std::uint8_t* input(const Call& call, std::size_t i) {
  if (call.null_inputs[i]) return nullptr;
  // A non-null pointer even for an empty input, as a host passes it.
  static const std::uint8_t kEmpty[1] = {0};
  return call.inputs[i].empty() ? kEmpty : call.inputs[i].data();
}

// prime makes the error text non-empty: a creation with a zero-length seed
// is refused by every backend of the family.
void prime(const ProviderApi& api) {
  if (api.create == nullptr) return;
  static const std::uint8_t kSeed[1] = {1};
  ketvo_ibbe_provider* unused = nullptr;
  if (api.create(kSeed, 0, 1, &unused) == 0 && unused != nullptr) api.destroy(unused);
}

// Sentinel the candidate must leave in *out_provider when creation fails.
int g_sentinel_target = 0;

Outcome run_new(const ProviderApi& api, const Call& call) {
  Outcome out;
  auto* const sentinel = reinterpret_cast<ketvo_ibbe_provider*>(&g_sentinel_target);
  ketvo_ibbe_provider* slot = sentinel;
  ketvo_ibbe_provider** slot_ptr = call.outputs[0].null_buffer ? nullptr : &slot;
  out.status = api.create(input(call, 0), call.inputs[0].size(), call.handle.max_labels, slot_ptr);
  out.outputs.resize(1);
  out.lengths.push_back(0);
  if (out.status == 0) {
    if (slot == sentinel || slot == nullptr) out.damage = "returned 0 without a handle";
    if (slot != sentinel && slot != nullptr) api.destroy(slot);
  } else if (slot != sentinel) {
    out.damage = "wrote *out_provider on a failure";
  }
  return out;
}

}  // namespace

std::string_view fn_name(Fn fn) { return names(fn).fn; }
std::string output_name(Fn fn, std::size_t index) { return std::string(names(fn).outputs[index]); }
std::string input_name(Fn fn, std::size_t index) { return std::string(names(fn).inputs[index]); }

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
    arg("max_labels=" + std::to_string(call.handle.max_labels));
  } else if (call.fn != Fn::kInfo) {
    if (call.null_handle) {
      arg("provider=null");
    } else {
      arg("provider{seed=" + show(call.handle.master_seed) +
          ", max_labels=" + std::to_string(call.handle.max_labels) + "}");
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
    text += " \"" + printable(outcome.error_after) + "\"";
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

HandleCache::~HandleCache() {
  for (auto& [recipe, handle] : handles_) api_.destroy(handle);
}

ketvo_ibbe_provider* HandleCache::get(const HandleRecipe& recipe, std::string& error) {
  const auto found = handles_.find(recipe);
  if (found != handles_.end()) return found->second;
  ketvo_ibbe_provider* handle = nullptr;
  if (api_.create(recipe.master_seed.data(), recipe.master_seed.size(), recipe.max_labels,
                  &handle) != 0 ||
      handle == nullptr) {
    error = "ketvo_ibbe_provider_new refused master seed " + short_hex(recipe.master_seed) +
            ": \"" + printable(api_.last_error()) + "\"";
    return nullptr;
  }
  handles_.emplace(recipe, handle);
  return handle;
}

Outcome run_call(const ProviderApi& api, HandleCache& handles, const Call& call,
                 RunOptions options) {
  Outcome out;
  ketvo_ibbe_provider* provider = nullptr;
  if (call.fn != Fn::kInfo && call.fn != Fn::kNew && !call.null_handle) {
    if (options.name_the_call) mark_candidate_call("new");
    provider = handles.get(call.handle, out.damage);
    if (provider == nullptr) {
      out.status = kNotRun;
      out.outputs.resize(call.outputs.size());
      out.lengths.assign(call.outputs.size(), 0);
      return out;
    }
  }
  if (options.read_error_text && options.prime_error_text) {
    if (options.name_the_call) mark_candidate_call("new");
    prime(api);
  }
  if (options.read_error_text) out.error_before = api.last_error();
  if (options.name_the_call) mark_candidate_call(fn_name(call.fn));
  if (call.fn == Fn::kNew) {
    const std::string before = std::move(out.error_before);
    out = run_new(api, call);
    out.error_before = before;
    if (options.read_error_text) out.error_after = api.last_error();
    return out;
  }

  std::vector<GuardedBuffer> buffers;
  std::vector<std::size_t> lengths;
  for (const OutputSlot& o : call.outputs) {
    buffers.emplace_back(o.capacity);
    lengths.push_back(o.capacity);
  }
  auto buf = [&](std::size_t i) -> std::uint8_t* {
    return call.outputs[i].null_buffer ? nullptr : buffers[i].data();
  };
  auto len = [&](std::size_t i) -> std::size_t* {
    return call.outputs[i].null_length ? nullptr : &lengths[i];
  };
  auto size = [&](std::size_t i) { return call.inputs[i].size(); };
  switch (call.fn) {
    case Fn::kInfo:
      out.status = api.info(reinterpret_cast<char*>(buf(0)), len(0));
      break;
    case Fn::kPrepareContext:
      out.status = api.prepare_context(provider, input(call, 0), size(0), buf(0), len(0), buf(1));
      break;
    case Fn::kExtractUserKey:
      out.status = api.extract_user_key(provider, input(call, 0), size(0), buf(0), len(0));
      break;
    case Fn::kEncapsulateSeeded:
      out.status = api.encapsulate_seeded(provider, input(call, 0), size(0), input(call, 1),
                                          size(1), buf(0), len(0), buf(1), len(1));
      break;
    case Fn::kDecapsulateLabel:
      out.status =
          api.decapsulate_label(provider, input(call, 0), size(0), input(call, 1), size(1),
                                input(call, 2), size(2), input(call, 3), size(3), buf(0), len(0));
      break;
    case Fn::kNew:
      break;
  }
  if (options.read_error_text) out.error_after = api.last_error();
  out.lengths = lengths;
  out.outputs.resize(buffers.size());
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    const std::string name = output_name(call.fn, i);
    std::size_t kept = 0;
    if (out.status == 0) {
      kept = has_length(call.fn, i) ? lengths[i] : buffers[i].capacity();
      if (kept > buffers[i].capacity()) {
        if (out.damage.empty()) {
          out.damage = name + "_len " + std::to_string(kept) + " is beyond its capacity";
        }
        kept = buffers[i].capacity();
      }
      out.outputs[i] = buffers[i].result(kept);
    }
    if (out.damage.empty()) out.damage = buffers[i].check(name, kept);
  }
  return out;
}

}  // namespace conform
