// SPDX-License-Identifier: Apache-2.0
#include "provider_call.h"

#include <optional>
#include <vector>

#include "error_priming.h"
#include "guarded_buffer.h"
#include "isolated_run.h"

namespace conform {
namespace {

const std::uint8_t* input(const Call& call, std::size_t i) {
  if (call.null_inputs[i]) return nullptr;
  // A non-null pointer even for an empty input, as a host passes it.
  static const std::uint8_t kEmpty[1] = {0};
  return call.inputs[i].empty() ? kEmpty : call.inputs[i].data();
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

Outcome run_new(const ProviderApi& api, const Call& call, std::size_t refuse) {
  Outcome out;
  auto* const sentinel = reinterpret_cast<ketvo_ibbe_provider*>(&g_sentinel_target);
  ketvo_ibbe_provider* slot = sentinel;
  ketvo_ibbe_provider** slot_ptr = call.outputs[0].null_buffer ? nullptr : &slot;
  {
    const CallScope scope(api, Op::kNew, work_of(call));
    {
      const Refusing refusing(refuse);
      out.status =
          api.create(input(call, 0), call.inputs[0].size(), call.handle.max_labels, slot_ptr);
      out.refusal_met = refusing.met();
    }
    out.heap_refused = scope.heap().refused();
    keep_sample(api, scope, Op::kNew, call);
  }
  out.outputs.resize(1);
  out.lengths.push_back(0);
  if (out.status == 0) {
    if (slot == sentinel || slot == nullptr) out.damage = "returned 0 without a handle";
    if (slot != sentinel && slot != nullptr) {
      const CallScope scope(api, Op::kFree);
      api.destroy(slot);
    }
  } else if (slot != sentinel) {
    out.damage = "wrote *out_provider on a failure";
  }
  return out;
}

// call_with_buffers makes a call of a function other than new into the
// buffers and lengths given, and returns its status.
std::int32_t call_with_buffers(const ProviderApi& api, ketvo_ibbe_provider* provider,
                               const Call& call, std::vector<GuardedBuffer>& buffers,
                               std::vector<std::size_t>& lengths) {
  auto buf = [&](std::size_t i) -> std::uint8_t* {
    return call.outputs[i].null_buffer ? nullptr : buffers[i].data();
  };
  auto len = [&](std::size_t i) -> std::size_t* {
    return call.outputs[i].null_length ? nullptr : &lengths[i];
  };
  auto size = [&](std::size_t i) { return call.inputs[i].size(); };
  switch (call.fn) {
    case Fn::kInfo:
      return api.info(reinterpret_cast<char*>(buf(0)), len(0));
    case Fn::kPrepareContext:
      return api.prepare_context(provider, input(call, 0), size(0), buf(0), len(0), buf(1));
    case Fn::kExtractUserKey:
      return api.extract_user_key(provider, input(call, 0), size(0), buf(0), len(0));
    case Fn::kEncapsulateSeeded:
      return api.encapsulate_seeded(provider, input(call, 0), size(0), input(call, 1), size(1),
                                    buf(0), len(0), buf(1), len(1));
    case Fn::kDecapsulateLabel:
      return api.decapsulate_label(provider, input(call, 0), size(0), input(call, 1), size(1),
                                   input(call, 2), size(2), input(call, 3), size(3), buf(0),
                                   len(0));
    case Fn::kNew:
      break;
  }
  return 0;
}

// copy_stands: a preparation whose allocation was refused may fail in its
// digest step, after it has written its copy of the blob and its length
// ("context digest failed"); the copy then stands, and the digest buffer is
// not to be relied on.
bool copy_stands(const Call& call, const std::vector<GuardedBuffer>& buffers,
                 const std::vector<std::size_t>& lengths, const Outcome& out) {
  if (call.fn != Fn::kPrepareContext || out.status != -1 || !out.refusal_met ||
      call.outputs[0].null_buffer || call.outputs[1].null_buffer) {
    return false;
  }
  const Bytes& blob = call.inputs[0];
  return lengths[0] == blob.size() && buffers[0].capacity() >= blob.size() &&
         buffers[0].result(blob.size()) == blob;
}

// read_buffers takes each buffer's result after the call and notes the first
// breach of its canaries or of its length.
void read_buffers(const Call& call, const std::vector<GuardedBuffer>& buffers,
                  const std::vector<std::size_t>& lengths, Outcome& out) {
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
  if (options.name_the_call) {
    mark_candidate_call(describe_call(call) + refusal_note(options.refuse_allocation));
  }
  if (call.fn == Fn::kNew) {
    Outcome made = run_new(api, call, options.refuse_allocation);
    made.error_before = std::move(out.error_before);
    made.prime = std::move(out.prime);
    if (options.read_error_text) made.error_after = pointer.read("after the call");
    if (made.damage.empty()) made.damage = prime_fault;
    if (made.damage.empty() && options.watch_error_pointer) made.damage = pointer.moved();
    return made;
  }

  std::vector<GuardedBuffer> buffers;
  std::vector<std::size_t> lengths;
  for (const OutputSlot& o : call.outputs) {
    buffers.emplace_back(o.capacity);
    lengths.push_back(o.capacity);
  }
  {
    const Op op = op_of(call.fn);
    const CallScope scope(api, op, work_of(call));
    {
      const Refusing refusing(options.refuse_allocation);
      out.status = call_with_buffers(api, provider, call, buffers, lengths);
      out.refusal_met = refusing.met();
    }
    out.heap_refused = scope.heap().refused();
    keep_sample(api, scope, op, call);
  }
  if (options.name_the_call) mark_candidate_call("");
  if (options.read_error_text) out.error_after = pointer.read("after the call");
  out.left_copy = copy_stands(call, buffers, lengths, out);
  read_buffers(call, buffers, lengths, out);
  if (out.damage.empty()) out.damage = prime_fault;
  if (out.damage.empty() && options.watch_error_pointer) out.damage = pointer.moved();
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
  mark_candidate_call("");
  return run;
}

std::string refusal_note(std::size_t n) {
  return n == 0 ? "" : " with its allocation " + std::to_string(n) + " refused";
}

std::string read_description(const ProviderApi& api) {
  if (api.info == nullptr) return "";
  const CallScope scope(api, Op::kInfo);
  std::size_t len = 0;
  if (api.info(nullptr, &len) != 1) return "";
  std::string text(len, '\0');
  if (api.info(text.data(), &len) != 0 || len > text.size()) return "";
  text.resize(len);
  return text;
}

}  // namespace conform
