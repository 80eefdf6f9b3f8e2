// SPDX-License-Identifier: Apache-2.0
// One call into a provider, described as data (function, inputs, which
// pointers are null, buffer capacities), and what came back. Every output
// buffer is surrounded by canaries, so a write before it, past its capacity,
// past the result or into it on a failure is caught on every call.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "heap_count.h"
#include "isolated_run.h"
#include "provider_library.h"
#include "provider_op.h"
#include "speed.h"

namespace conform {

enum class Fn {
  kInfo,
  kNew,
  kPrepareContext,
  kExtractUserKey,
  kEncapsulateSeeded,
  kDecapsulateLabel
};

std::string_view fn_name(Fn fn);
// op_of: the operation a function is counted and timed as.
Op op_of(Fn fn);

// HandleRecipe names a provider handle by what creates it. |instance| tells
// apart two handles made from the same seed and bound.
struct HandleRecipe {
  Bytes master_seed;
  std::uint32_t max_labels = 64;
  int instance = 0;
  auto operator<=>(const HandleRecipe&) const = default;
};

struct OutputSlot {
  bool null_buffer = false;
  bool null_length = false;  // the length pointer (ignored for the digest)
  std::size_t capacity = 0;
};

// Call. |inputs| by function: new {master_seed}; prepare_context {blob};
// extract_user_key {label}; encapsulate_seeded {context, seed};
// decapsulate_label {label, user_key, context, header}. |outputs|: info {out};
// new {out_provider}; prepare_context {out_blob, out_digest};
// extract_user_key {out_key}; encapsulate_seeded {out_header, out_secret};
// decapsulate_label {out_secret}. For new, |handle| holds the arguments.
struct Call {
  Fn fn = Fn::kInfo;
  HandleRecipe handle;
  bool null_handle = false;
  std::vector<Bytes> inputs;
  std::vector<bool> null_inputs;
  std::vector<OutputSlot> outputs;
};

inline constexpr std::size_t kUserKeyLen = 64;
inline constexpr std::size_t kHeaderLen = 64;
inline constexpr std::size_t kSecretLen = 32;
inline constexpr std::size_t kDigestLen = 32;

// Builders of well-formed calls with buffers of exactly the required size.
Call info_call(std::size_t capacity);
Call new_call(const Bytes& master_seed, std::uint32_t max_labels);
Call prepare_call(const HandleRecipe& h, const Bytes& blob);
Call extract_call(const HandleRecipe& h, const Bytes& label);
Call encapsulate_call(const HandleRecipe& h, const Bytes& context, const Bytes& seed);
Call decapsulate_call(const HandleRecipe& h, const Bytes& label, const Bytes& user_key,
                      const Bytes& context, const Bytes& header);

// What a failing call did to the error text, judged against its priming
// (see RunOptions): written, left as the priming call set it, or not
// decidable because the candidate words both priming failures alike.
enum class MessageState { kWritten, kUnchanged, kUndecided };

struct Outcome {
  std::int32_t status = 0;
  // What each buffer holds after a 0: its first |length| bytes (32 for the
  // digest); empty after any other status.
  std::vector<Bytes> outputs;
  std::vector<std::size_t> lengths;  // each length after the call
  std::string error_before;          // after the priming call
  std::string error_after;
  // The priming call's own failure, as the reference words it ("invalid
  // args" or "short labels blob"); empty when the text was not primed.
  std::string prime;
  MessageState message = MessageState::kWritten;
  // The heap refused an allocation that the call asked for (a candidate's
  // call, while the heap is counted).
  bool heap_refused = false;
  std::string damage;  // the first canary or convention breach; empty if none
};

// wrote_message: a -1 after which the error text holds a reason that the
// call wrote (or may have written, where that cannot be told).
bool wrote_message(const Outcome& outcome);

// The status that marks a call that could not be made (no handle).
inline constexpr std::int32_t kNotRun = -1000;

// is_size_refusal: a -1 because a buffer was too small (some length came back
// larger than the capacity given); such a -1 must leave the error text alone.
bool is_size_refusal(const Call& call, const Outcome& outcome);
// gives_message: a -1 after which the error text must hold a reason.
bool gives_message(const Call& call, const Outcome& outcome);

// describe_call shows inputs in short hex, or in full hex with |full|.
std::string describe_call(const Call& call, bool full = false);
std::string describe_outcome(const Call& call, const Outcome& outcome);
std::string output_name(Fn fn, std::size_t index);
std::string input_name(Fn fn, std::size_t index);

// HandleCache creates each named handle once, on first use, and frees them
// all at the end. Once every handle a thread needs exists, get() only reads
// the map, so threads may share the cache.
class HandleCache {
 public:
  explicit HandleCache(const ProviderApi& api) : api_(api) {}
  ~HandleCache();
  HandleCache(const HandleCache&) = delete;
  HandleCache& operator=(const HandleCache&) = delete;
  // get returns the handle, or null with |error| set when creation failed.
  ketvo_ibbe_provider* get(const HandleRecipe& recipe, std::string& error);
  // clear frees every handle.
  void clear();

 private:
  const ProviderApi& api_;
  std::map<HandleRecipe, ketvo_ibbe_provider*> handles_;
};

struct RunOptions {
  // prime: before the call, make a call that every backend refuses with a
  // message, so that the error text holds a known failure and "left
  // unchanged" means something. The priming failure is "invalid args" (a
  // creation with an empty master seed), or "short labels blob" (a
  // preparation of a 3-byte blob) when |expected_message| is "invalid args".
  // A -1 that leaves the primed text as it was is made again with the other
  // priming, which tells a call that writes nothing from one whose message
  // reads like the priming one.
  bool prime_error_text = true;
  std::string expected_message;
  // Threads that share a library must not read its error text at all.
  bool read_error_text = true;
  // Note the function about to run for the report of a crash or a hang
  // (mark_candidate_call); threads leave that to the group.
  bool name_the_call = true;
};

// run_call makes |call| on |api|.
Outcome run_call(const ProviderApi& api, HandleCache& handles, const Call& call,
                 RunOptions options = {});

// CallScope brackets one call into |api|. On the candidate it counts the
// call's work with its time allowance and marks the thread as inside the
// candidate for the heap count; on the reference it sets the time aside.
class CallScope {
 public:
  CallScope(const ProviderApi& api, Op op, const Work& work = {});
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  const heap::Scope& heap() const { return heap_; }

 private:
  std::optional<ReferenceTime> reference_;
  heap::Scope heap_;
};

// Direct calls of the frame, bracketed like run_call's.
std::int32_t call_self_test(const ProviderApi& api);
// read_description: a library's description through the size query; empty
// when it cannot be read.
std::string read_description(const ProviderApi& api);

// leak_samples: for each operation, the smallest candidate call that left
// blocks on the candidate's heap when it returned, for the leak check to
// repeat; a creation stands for new and free. Reset by clear_leak_samples.
struct LeakSample {
  bool made = false;
  Call call;
};
std::vector<LeakSample> leak_samples();
void clear_leak_samples();

}  // namespace conform
