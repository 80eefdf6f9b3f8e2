// SPDX-License-Identifier: Apache-2.0
#include "provider_call.h"

#include <array>
#include <mutex>

#include "isolated_run.h"

namespace conform {
namespace {

// Makes one provider call from its description and reports what came back. run_call drives
// run_once, which gets a handle from the cache, primes the error text if asked, makes the call on
// guarded buffers and checks them; creations branch off to run_new. When a failure leaves the
// primed text as it was, run_call repeats the call under the other priming to learn whether it
// wrote anything. A CallScope surrounds creations, frees and operations so that heap and time go
// to the right one, and keep_sample must run while it is open. The leak check's samples are shared
// between threads under one lock.
constexpr std::size_t kGuard = 16;
constexpr std::uint8_t kFill = 0xa5;

// GuardedBuffer is one output buffer with canary bytes on both sides, every
// byte preset to kFill.
class GuardedBuffer {
 public:
  // The guards sit in the same allocation: with a capacity of 32 the storage is 64 bytes, data()
  // is at offset 16 and the rear guard starts at 48.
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
    // On a failure |kept| is 0 and the whole buffer must still be fill; after a 32-byte result in
    // a 64-byte buffer, bytes 32 to 63 must be.
    for (std::size_t i = kept; i < capacity_; ++i) {
      if (storage_[kGuard + i] != kFill) {
        return kept == 0 ? "wrote into " + name + " without succeeding"
                         : "wrote past the result in " + name + " (byte " + std::to_string(i) + ")";
      }
    }
    return "";
  }

  // |len| must not exceed the capacity, or the copy would take in guard bytes or run off the
  // storage; run_once clamps it first.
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

// The slot of a new handle and the fixed-size digest have no length argument. The digest is output
// 1 of prepare_context; output 0, the blob, has one.
bool has_length(Fn fn, std::size_t index) {
  return fn != Fn::kNew && !(fn == Fn::kPrepareContext && index == 1);
}

Call make(Fn fn, const HandleRecipe& h, std::vector<Bytes> inputs,
          std::vector<std::size_t> capacities) {
  Call call;
  call.fn = fn;
  call.handle = h;
  // Sized before |inputs| is moved from, since the moved-from vector no longer has a dependable
  // size.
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

// The leak check's samples, one per operation.
std::mutex g_samples_lock;
std::vector<LeakSample> g_samples(kOpCount);

std::size_t input_bytes(const Call& call) {
  std::size_t n = 0;
  for (const Bytes& b : call.inputs) n += b.size();
  return n;
}

// keep_sample records |call| for the leak check when the candidate's call
// left blocks behind, unless a smaller call of the same operation did.
void keep_sample(const ProviderApi& api, const CallScope& scope, Op op, const Call& call) {
  if (api.role != Role::kCandidate || scope.heap().live_blocks() == 0) return;
  const std::lock_guard<std::mutex> lock(g_samples_lock);
  LeakSample& s = g_samples[static_cast<std::size_t>(op)];
  // Ties keep the earlier call: after a sample of 3 input bytes, another of 3 is ignored and one
  // of 2 replaces it.
  if (s.made && input_bytes(s.call) <= input_bytes(call)) return;
  s.made = true;
  s.call = call;
}

// prime tells the two primings apart by address, so callers must pass these very arrays, not an
// equal string; the text also goes into Outcome::prime and the fault messages.
constexpr char kPrimeInvalidArgs[] = "invalid args";
constexpr char kPrimeShortBlob[] = "short labels blob";
// The handle the "short labels blob" priming runs on when the call has none.
const HandleRecipe kPrimeHandle{bytes_of("ketvo-ibbe-conform priming"), 1, 0};

// prime makes a call that every backend refuses with a message, so that the
// error text holds that failure; it returns what went wrong with the priming
// call itself, or "".
std::string prime(const ProviderApi& api, HandleCache& handles, const Call& call,
                  const char* which) {
  static const std::uint8_t kSeed[1] = {1};
  std::int32_t status = 0;
  std::string what;
  if (which == kPrimeInvalidArgs) {
    if (api.create == nullptr) return "";
    what = "new(master_seed=\"\", max_labels=1)";
    auto* const sentinel = reinterpret_cast<ketvo_ibbe_provider*>(&handles);
    ketvo_ibbe_provider* slot = sentinel;
    {
      mark_candidate_call(what + ", priming the error text");
      const CallScope scope(api, Op::kNew);
      status = api.create(kSeed, 0, 1, &slot);
      keep_sample(api, scope, Op::kNew, new_call(Bytes{}, 1));
    }
    // A creation that succeeds here still made a handle, which is freed under a scope of its own;
    // the status check below then reports it.
    if (status == 0 && slot != sentinel && slot != nullptr) {
      const CallScope scope(api, Op::kFree);
      api.destroy(slot);
    }
    if (status == -1 && slot != sentinel)
      return "the priming call " + what + " wrote *out_provider";
  } else {
    std::string error;
    // info takes no handle, a creation's recipe is itself under test, and a null handle can't be
    // primed on, so these three use the fixed handle. Otherwise run_once has already created the
    // handle, and get finds it in the cache.
    const HandleRecipe& recipe = call.fn == Fn::kInfo || call.fn == Fn::kNew || call.null_handle
                                     ? kPrimeHandle
                                     : call.handle;
    ketvo_ibbe_provider* handle = handles.get(recipe, error);
    if (handle == nullptr) return "";
    what = "prepare_context(blob=000000)";
    static const std::uint8_t kShort[3] = {0, 0, 0};
    std::uint8_t copy[sizeof kShort];
    std::uint8_t digest[kDigestLen];
    std::size_t len = sizeof copy;
    mark_candidate_call(what + ", priming the error text");
    const CallScope scope(api, Op::kPrepareContext, Work{0, sizeof kShort});
    status = api.prepare_context(handle, kShort, sizeof kShort, copy, &len, digest);
  }
  if (status != -1) {
    return "the priming call " + what + " returned " + std::to_string(status) +
           ", where every backend fails with \"" + which + "\"";
  }
  if (api.last_error()[0] == '\0') {
    return "the priming call " + what + " failed without a message";
  }
  return "";
}

// Sentinel the candidate must leave in *out_provider when creation fails.
int g_sentinel_target = 0;

// Creates a handle, judges the out pointer by comparing it with a sentinel, and frees the handle
// at once, so none reaches the caller. A 0 must replace the sentinel with a non-null handle; any
// other status must leave it untouched.
Outcome run_new(const ProviderApi& api, const Call& call) {
  Outcome out;
  auto* const sentinel = reinterpret_cast<ketvo_ibbe_provider*>(&g_sentinel_target);
  ketvo_ibbe_provider* slot = sentinel;
  ketvo_ibbe_provider** slot_ptr = call.outputs[0].null_buffer ? nullptr : &slot;
  {
    const CallScope scope(api, Op::kNew, work_of(call));
    out.status =
        api.create(input(call, 0), call.inputs[0].size(), call.handle.max_labels, slot_ptr);
    // Read before the block ends, because the heap scope closes with it and the free below is
    // counted under an operation of its own.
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

// ErrorPointer watches the pointer that last_error gives across a call and
// its priming failure: the error text is one buffer, the same on every call,
// before and after any failure. (A text that flips between two buffers on
// each failure still reads right after every call.)
class ErrorPointer {
 public:
  // Takes the pointer before priming, so a buffer change caused by the priming failure is seen
  // too. With |read| false last_error isn't called here, as threads sharing a library require.
  ErrorPointer(const ProviderApi& api, bool read)
      : api_(api), first_(read ? api.last_error() : nullptr) {}

  // read returns the text now and notes the first time its pointer moved.
  std::string read(const char* when) {
    const char* now = api_.last_error();
    if (now != first_ && moved_.empty()) {
      moved_ = std::string("last_error() gave another pointer ") + when +
               " than before: the error text must stay behind one pointer, before and after "
               "failures";
    }
    return now != nullptr ? now : "";
  }
  const std::string& moved() const { return moved_; }

 private:
  const ProviderApi& api_;
  const char* first_;
  std::string moved_;
};

// run_once makes |call| once, primed with |which| (or not primed at all).
Outcome run_once(const ProviderApi& api, HandleCache& handles, const Call& call,
                 const RunOptions& options, const char* which) {
  Outcome out;
  ketvo_ibbe_provider* provider = nullptr;
  // A null_handle call goes on with |provider| null, so the library itself has to deal with it.
  if (call.fn != Fn::kInfo && call.fn != Fn::kNew && !call.null_handle) {
    provider = handles.get(call.handle, out.damage);
    if (provider == nullptr) {
      // get has put the reason in |damage|. The outputs and lengths are still sized to the call,
      // so readers can index them.
      out.status = kNotRun;
      out.outputs.resize(call.outputs.size());
      out.lengths.assign(call.outputs.size(), 0);
      return out;
    }
  }
  std::string prime_fault;
  // The order matters from here: note the pointer, prime, read the text as the baseline, then make
  // the call. With the baseline read before priming, the priming's own message would look like the
  // call's.
  ErrorPointer pointer(api, options.read_error_text);
  if (options.read_error_text && which != nullptr) {
    prime_fault = prime(api, handles, call, which);
    out.prime = which;
  }
  if (options.read_error_text) out.error_before = pointer.read("after the priming failure");
  if (options.name_the_call) mark_candidate_call(describe_call(call));
  if (call.fn == Fn::kNew) {
    Outcome made = run_new(api, call);
    made.error_before = std::move(out.error_before);
    made.prime = std::move(out.prime);
    if (options.read_error_text) made.error_after = pointer.read("after the call");
    // Here and at the end, the call's own breach comes first, then a fault of the priming, then a
    // moved pointer, because |damage| holds one message.
    if (made.damage.empty()) made.damage = prime_fault;
    if (made.damage.empty()) made.damage = pointer.moved();
    return made;
  }

  // Both vectors are filled before any pointer into them is taken; growing |lengths| later could
  // leave the library a dangling length pointer.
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
  {
    const Op op = op_of(call.fn);
    const CallScope scope(api, op, work_of(call));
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
    out.heap_refused = scope.heap().refused();
    keep_sample(api, scope, op, call);
  }
  if (options.name_the_call) mark_candidate_call("");
  if (options.read_error_text) out.error_after = pointer.read("after the call");
  out.lengths = lengths;
  out.outputs.resize(buffers.size());
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    const std::string name = output_name(call.fn, i);
    std::size_t kept = 0;
    if (out.status == 0) {
      // Picks the bytes that count as the result: the returned length where there is one, else the
      // full capacity, as for the 32-byte digest.
      kept = has_length(call.fn, i) ? lengths[i] : buffers[i].capacity();
      // A length of 70 for a 64-byte header is recorded as damage and then cut to 64, so that
      // result and check stay inside the buffer.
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
  if (out.damage.empty()) out.damage = prime_fault;
  if (out.damage.empty()) out.damage = pointer.moved();
  return out;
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

Call info_call(std::size_t capacity) { return make(Fn::kInfo, {}, {}, {capacity}); }

// The seed goes in twice: run_new passes inputs[0] and takes only max_labels from the recipe, so a
// change to one copy doesn't reach the other. The slot of capacity 0 is there for its null_buffer
// flag.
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
    // A null buffer or length pointer rules a slot out, as that is a different refusal. Capacity
    // 16 with 32 coming back is a size refusal; 32 with 32 is not.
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

// kUndecided counts as written, since the call can't be shown to have been silent.
bool wrote_message(const Outcome& outcome) {
  return outcome.status == -1 && !outcome.error_after.empty() &&
         outcome.message != MessageState::kUnchanged;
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
      // Without a 0, a length is shown only if it changed, as in "-1, out_secret_len=32" for a
      // capacity of 16.
      text += ", " + name + "_len=" + std::to_string(outcome.lengths[i]);
    }
  }
  if (!outcome.damage.empty()) text += "; " + outcome.damage;
  return text;
}

HandleCache::~HandleCache() { clear(); }

// Each free gets its own scope. Emptying the map afterwards keeps a later clear, or the
// destructor, from freeing a handle twice.
void HandleCache::clear() {
  for (auto& [recipe, handle] : handles_) {
    const CallScope scope(api_, Op::kFree);
    api_.destroy(handle);
  }
  handles_.clear();
}

// Creates on a miss and caches only successes, so a refused recipe is tried again on the next get.
// The cache owns the handle: callers must not free it, and it dies at clear.
ketvo_ibbe_provider* HandleCache::get(const HandleRecipe& recipe, std::string& error) {
  const auto found = handles_.find(recipe);
  if (found != handles_.end()) return found->second;
  ketvo_ibbe_provider* handle = nullptr;
  const Call creation = new_call(recipe.master_seed, recipe.max_labels);
  std::int32_t status = 0;
  {
    mark_candidate_call(describe_call(creation));
    const CallScope scope(api_, Op::kNew, work_of(creation));
    status = api_.create(recipe.master_seed.data(), recipe.master_seed.size(), recipe.max_labels,
                         &handle);
    keep_sample(api_, scope, Op::kNew, creation);
  }
  if (status != 0 || handle == nullptr) {
    error = "ketvo_ibbe_provider_new refused master seed " + short_hex(recipe.master_seed) +
            ": \"" + printable(api_.last_error()) + "\"";
    return nullptr;
  }
  handles_.emplace(recipe, handle);
  return handle;
}

Outcome run_call(const ProviderApi& api, HandleCache& handles, const Call& call,
                 RunOptions options) {
  const bool primed = options.read_error_text && options.prime_error_text;
  // |expected_message| is compared by its text here, and the priming chosen is one it doesn't
  // equal, so that the expected message shows up as a change on the first run.
  const char* first =
      options.expected_message == kPrimeInvalidArgs ? kPrimeShortBlob : kPrimeInvalidArgs;
  Outcome out = run_once(api, handles, call, options, primed ? first : nullptr);
  // One run settles it when nothing was primed, no message is due, the text changed, or a breach
  // is already there to report.
  if (!primed || !gives_message(call, out) || out.error_after != out.error_before ||
      !out.damage.empty()) {
    return out;
  }
  // The text reads as the priming call left it: written again in the same
  // words, or not written at all. The other priming tells which.
  const char* second = first == kPrimeInvalidArgs ? kPrimeShortBlob : kPrimeInvalidArgs;
  Outcome again = run_once(api, handles, call, options, second);
  // Say the first priming left "invalid args". A call that writes those words itself turns "short
  // labels blob" into "invalid args" and is kWritten. A silent call leaves "short labels blob",
  // which differs from the first baseline, so it is kUnchanged. If both baselines read alike,
  // nothing can be told.
  if (again.error_after != again.error_before) {
    again.message = MessageState::kWritten;
  } else if (again.error_before != out.error_before) {
    again.message = MessageState::kUnchanged;
  } else {
    again.message = MessageState::kUndecided;
  }
  return again;
}

CallScope::CallScope(const ProviderApi& api, Op op, const Work& work)
    : heap_(api.role == Role::kCandidate ? heap::Owner::kCandidate : heap::Owner::kReference, op) {
  // Each scope counts as one candidate call with its label count and allowance; a reference call
  // starts a ReferenceTime instead, which ends with the scope.
  if (api.role == Role::kCandidate) {
    add_candidate_work(1, work.labels, allowance_ns(op, work));
  } else {
    reference_.emplace();
  }
}

// Members go in reverse order of declaration: the heap scope ends first, then the reference time,
// if one was started.
CallScope::~CallScope() = default;

std::int32_t call_self_test(const ProviderApi& api) {
  mark_candidate_call("self_test()");
  std::int32_t status = 0;
  {
    const CallScope scope(api, Op::kSelfTest);
    status = api.self_test();
    // Only the flag is set: a self-test has no arguments, and the leak check repeats it without
    // looking at |call|.
    if (api.role == Role::kCandidate && scope.heap().live_blocks() > 0) {
      const std::lock_guard<std::mutex> lock(g_samples_lock);
      g_samples[static_cast<std::size_t>(Op::kSelfTest)].made = true;
    }
  }
  mark_candidate_call("");
  return status;
}

std::string read_description(const ProviderApi& api) {
  if (api.info == nullptr) return "";
  const CallScope scope(api, Op::kInfo);
  std::size_t len = 0;
  // Asks for the size with a null buffer and length 0; this must answer 1 and set |len|. The
  // second call passes that size as the capacity, must return 0 and may shorten it, but a larger
  // length is rejected before the resize.
  if (api.info(nullptr, &len) != 1) return "";
  std::string text(len, '\0');
  if (api.info(text.data(), &len) != 0 || len > text.size()) return "";
  text.resize(len);
  return text;
}

// Hands out a copy, so the leak check can walk it while its own repeated calls go on updating the
// samples.
std::vector<LeakSample> leak_samples() {
  const std::lock_guard<std::mutex> lock(g_samples_lock);
  return g_samples;
}

// Assigns fresh entries rather than emptying the vector, because it is indexed by Op without a
// bounds check.
void clear_leak_samples() {
  const std::lock_guard<std::mutex> lock(g_samples_lock);
  g_samples.assign(kOpCount, LeakSample{});
}

}  // namespace conform
