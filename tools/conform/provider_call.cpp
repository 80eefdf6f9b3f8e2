// SPDX-License-Identifier: Apache-2.0
#include "provider_call.h"

#include <optional>
#include <vector>

#include "error_priming.h"
#include "guarded_buffer.h"
#include "isolated_run.h"

namespace conform {
namespace {

// HostBuffers: what a call is given, as a host lays it out: a guarded copy
// of every input that is not null (a non-null pointer even for an empty
// one) and every output, all against guard pages on the same side. An input
// held in place (RunOptions::in_place) is the caller's buffer, rewritten
// with the call's bytes. A null output has no buffer, only its length, which
// starts at the capacity the call gives.
struct HostBuffers {
  std::vector<std::optional<GuardedInput>> owned;
  std::vector<const GuardedInput*> inputs;
  std::vector<GuardedBuffer> outputs;
  std::vector<std::size_t> lengths;

  HostBuffers(const ProviderApi& api, const Call& call, bool with_outputs, InPlaceInput* in_place) {
    const guarded::Side side = next_placement(api.role, call.fn);
    owned.resize(call.inputs.size());
    for (std::size_t i = 0; i < call.inputs.size(); ++i) {
      if (call.null_inputs[i]) {
        inputs.push_back(nullptr);
      } else if (in_place != nullptr && in_place->index == i) {
        inputs.push_back(&in_place->hold(input_name(call.fn, i), call.inputs[i], side));
      } else {
        inputs.push_back(&owned[i].emplace(input_name(call.fn, i), call.inputs[i], side));
      }
    }
    if (!with_outputs) return;
    for (std::size_t i = 0; i < call.outputs.size(); ++i) {
      const OutputSlot& o = call.outputs[i];
      outputs.emplace_back(output_name(call.fn, i), o.null_buffer ? 0 : o.capacity, side);
      lengths.push_back(o.capacity);
    }
  }
  const std::uint8_t* input(std::size_t i) const { return inputs[i] ? inputs[i]->data() : nullptr; }
  // input_damage: the first input the call wrote into, or "".
  std::string input_damage(const Call& call) const {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i] == nullptr) continue;
      std::string why = inputs[i]->check(input_name(call.fn, i));
      if (!why.empty()) return why;
    }
    return "";
  }
};

// named: the call is marked for a crash report (the candidate's calls only:
// a crash in the reference's is named as one after the candidate's last).
bool named(const ProviderApi& api, const RunOptions& options) {
  return options.name_the_call && api.role == Role::kCandidate;
}

// Refusing arms the heap's refusal of the candidate's |n|-th allocation
// request for its lifetime, around the candidate's call alone (n = 0: none).
class Refusing {
 public:
  explicit Refusing(std::size_t n) {
    if (n != 0) refusal_.emplace(n);
  }
  bool met() const { return refusal_ && refusal_->met(); }

 private:
  std::optional<heap::Refusal> refusal_;
};

// Sentinel the candidate must leave in *out_provider when creation fails.
int g_sentinel_target = 0;

// run_new makes a creation with the candidate's allocation |refuse|
// refused (0: none); |name|, when given, is the call's description, which a
// crash report names.
Outcome run_new(const ProviderApi& api, const Call& call, std::size_t refuse,
                const std::string* name) {
  Outcome out;
  auto* const sentinel = reinterpret_cast<ketvo_ibbe_provider*>(&g_sentinel_target);
  ketvo_ibbe_provider* slot = sentinel;
  ketvo_ibbe_provider** slot_ptr = call.outputs[0].null_buffer ? nullptr : &slot;
  const HostBuffers buffers(api, call, false, nullptr);
  {
    const CallScope scope(api, Op::kNew, work_of(call), &call);
    {
      const Refusing refusing(refuse);
      out.status =
          api.create(buffers.input(0), call.inputs[0].size(), call.handle.max_labels, slot_ptr);
      out.refusal_met = refusing.met();
    }
    out.heap_refused = scope.heap().refused();
    keep_sample(api, scope, Op::kNew, call);
  }
  out.outputs.resize(1);
  out.lengths.push_back(0);
  out.damage = buffers.input_damage(call);
  if (out.status == 0) {
    if ((slot == sentinel || slot == nullptr) && out.damage.empty()) {
      out.damage = "returned 0 without a handle";
    }
    if (slot != sentinel && slot != nullptr) {
      if (name != nullptr) mark_candidate_call(describe_free(call.handle));
      {
        const CallScope scope(api, Op::kFree);
        api.destroy(slot);
      }
      if (name != nullptr) mark_candidate_call(*name);
    }
  } else if (slot != sentinel && out.damage.empty()) {
    out.damage = "wrote *out_provider on a failure";
  }
  if (name != nullptr) end_candidate_call();
  return out;
}

// call_with_buffers makes a call of a function other than new with the
// buffers given, and returns its status.
std::int32_t call_with_buffers(const ProviderApi& api, ketvo_ibbe_provider* provider,
                               const Call& call, HostBuffers& buffers) {
  auto buf = [&](std::size_t i) -> std::uint8_t* {
    return call.outputs[i].null_buffer ? nullptr : buffers.outputs[i].data();
  };
  auto len = [&](std::size_t i) -> std::size_t* {
    return call.outputs[i].null_length ? nullptr : &buffers.lengths[i];
  };
  auto in = [&](std::size_t i) { return buffers.input(i); };
  auto size = [&](std::size_t i) { return call.inputs[i].size(); };
  switch (call.fn) {
    case Fn::kInfo:
      return api.info(reinterpret_cast<char*>(buf(0)), len(0));
    case Fn::kPrepareContext:
      return api.prepare_context(provider, in(0), size(0), buf(0), len(0), buf(1));
    case Fn::kExtractUserKey:
      return api.extract_user_key(provider, in(0), size(0), buf(0), len(0));
    case Fn::kEncapsulateSeeded:
      return api.encapsulate_seeded(provider, in(0), size(0), in(1), size(1), buf(0), len(0),
                                    buf(1), len(1));
    case Fn::kDecapsulateLabel:
      return api.decapsulate_label(provider, in(0), size(0), in(1), size(1), in(2), size(2), in(3),
                                   size(3), buf(0), len(0));
    case Fn::kNew:
      break;
  }
  return 0;
}

// copy_stands: a preparation whose allocation was refused may fail in its
// digest step, after it has written its copy of the blob and its length
// ("context digest failed"); the copy then stands, and the digest buffer is
// not to be relied on.
bool copy_stands(const Call& call, const HostBuffers& host, const Outcome& out) {
  if (call.fn != Fn::kPrepareContext || out.status != -1 || !out.refusal_met ||
      call.outputs[0].null_buffer || call.outputs[1].null_buffer) {
    return false;
  }
  const Bytes& blob = call.inputs[0];
  const GuardedBuffer& copy = host.outputs[0];
  return host.lengths[0] == blob.size() && copy.capacity() >= blob.size() &&
         copy.result(blob.size()) == blob;
}

// read_buffers takes each buffer's result after the call and notes the first
// breach of its canaries or of its length.
void read_buffers(const Call& call, const HostBuffers& host, Outcome& out) {
  const std::vector<GuardedBuffer>& buffers = host.outputs;
  const std::vector<std::size_t>& lengths = host.lengths;
  out.damage = host.input_damage(call);
  out.lengths = lengths;
  out.outputs.resize(buffers.size());
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    const std::string name = output_name(call.fn, i);
    std::size_t kept = 0;
    if (out.left_copy) kept = i == 0 ? lengths[0] : buffers[i].capacity();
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
}

// read_error_after reads the error text after the call, named as such.
std::string read_error_after(ErrorPointer& pointer, bool name_it) {
  if (name_it) mark_error_text_read();
  std::string text = pointer.read("after the call");
  if (name_it) end_candidate_call();
  return text;
}

// run_once makes |call| once, primed with |priming| (or not primed at all).
Outcome run_once(const ProviderApi& api, HandleCache& handles, const Call& call,
                 const RunOptions& options, std::optional<Priming> priming) {
  Outcome out;
  ketvo_ibbe_provider* provider = nullptr;
  if (call.fn != Fn::kInfo && call.fn != Fn::kNew && !call.null_handle) {
    provider = handles.get(call.handle, out.damage);
    if (provider == nullptr) {
      out.status = kNotRun;
      out.outputs.resize(call.outputs.size());
      out.lengths.assign(call.outputs.size(), 0);
      return out;
    }
  }
  std::string prime_fault;
  ErrorPointer pointer(api, options.read_error_text);
  if (options.read_error_text && priming) {
    prime_fault = prime_error_text(api, handles, call, *priming);
    out.prime = priming_message(*priming);
  }
  if (options.read_error_text) out.error_before = pointer.read("after the priming failure");
  const bool name_it = named(api, options);
  const std::string name =
      name_it ? describe_call(call) + refusal_note(options.refuse_allocation) : "";
  if (name_it) mark_candidate_call(name);
  if (call.fn == Fn::kNew) {
    Outcome made = run_new(api, call, options.refuse_allocation, name_it ? &name : nullptr);
    made.error_before = std::move(out.error_before);
    made.prime = std::move(out.prime);
    if (options.read_error_text) made.error_after = read_error_after(pointer, name_it);
    if (made.damage.empty()) made.damage = prime_fault;
    if (made.damage.empty() && options.watch_error_pointer) made.damage = pointer.fault();
    return made;
  }

  HostBuffers buffers(api, call, true, options.in_place);
  {
    const Op op = op_of(call.fn);
    const CallScope scope(api, op, work_of(call), &call);
    {
      const Refusing refusing(options.refuse_allocation);
      out.status = call_with_buffers(api, provider, call, buffers);
      out.refusal_met = refusing.met();
    }
    out.heap_refused = scope.heap().refused();
    keep_sample(api, scope, op, call);
  }
  if (options.read_error_text) out.error_after = read_error_after(pointer, name_it);
  if (name_it) end_candidate_call();
  out.left_copy = copy_stands(call, buffers, out);
  read_buffers(call, buffers, out);
  if (out.damage.empty()) out.damage = prime_fault;
  if (out.damage.empty() && options.watch_error_pointer) out.damage = pointer.fault();
  return out;
}

}  // namespace

Outcome run_call(const ProviderApi& api, HandleCache& handles, const Call& call,
                 RunOptions options) {
  const bool primed = options.read_error_text && options.prime_error_text;
  const Priming first = first_priming(options.expected_message);
  Outcome out =
      run_once(api, handles, call, options, primed ? std::optional<Priming>(first) : std::nullopt);
  if (!primed || !gives_message(call, out) || out.error_after != out.error_before ||
      !out.damage.empty()) {
    return out;
  }
  // The text reads as the priming call left it: written again in the same
  // words, or not written at all. The other priming tells which.
  Outcome again = run_once(api, handles, call, options, other_priming(first));
  if (again.error_after != again.error_before) {
    again.message = MessageState::kWritten;
  } else if (again.error_before != out.error_before) {
    again.message = MessageState::kUnchanged;
  } else {
    again.message = MessageState::kUndecided;
  }
  return again;
}

std::int32_t call_self_test(const ProviderApi& api) { return run_self_test(api, 0).status; }

SelfTestRun run_self_test(const ProviderApi& api, std::size_t refuse_allocation) {
  mark_candidate_call("self_test()" + refusal_note(refuse_allocation));
  SelfTestRun run;
  {
    const CallScope scope(api, Op::kSelfTest);
    {
      const Refusing refusing(refuse_allocation);
      run.status = api.self_test();
      run.refusal_met = refusing.met();
    }
    keep_sample(api, scope, Op::kSelfTest, Call{});
  }
  end_candidate_call();
  return run;
}

const GuardedInput& InPlaceInput::hold(std::string_view name, const Bytes& bytes,
                                       guarded::Side side) {
  if (!buffer_ || !buffer_->rewrite(bytes)) buffer_.emplace(name, bytes, side);
  return *buffer_;
}

std::string refusal_note(std::size_t n) {
  return n == 0 ? "" : " with its allocation " + std::to_string(n) + " refused";
}

std::string read_description(const ProviderApi& api) {
  if (api.info == nullptr) return "";
  // Two calls, each in a scope of its own: the text is the checker's block.
  const Call query = info_call(0);
  const bool name_it = api.role == Role::kCandidate;
  if (name_it) mark_candidate_call("info(out=null), the description's size");
  std::size_t len = 0;
  std::int32_t status = 0;
  {
    const CallScope scope(api, Op::kInfo, Work{}, &query);
    status = api.info(nullptr, &len);
  }
  std::string text(status == 1 ? len : 0, '\0');
  if (status == 1) {
    const Call read = info_call(len);
    if (name_it) mark_candidate_call(describe_call(read) + ", the description");
    const CallScope scope(api, Op::kInfo, Work{}, &read);
    status = api.info(text.data(), &len);
  }
  if (name_it) end_candidate_call();
  text.resize(status == 0 && len <= text.size() ? len : 0);
  return text;
}

}  // namespace conform
