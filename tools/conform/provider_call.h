// SPDX-License-Identifier: Apache-2.0
// The call layer: one call into a provider, described as data, made with
// canaries around every output buffer and a primed error text, and what came
// back. This header gives a group or a mode everything it makes calls with:
// the calls and outcomes (call.h), their descriptions, the handle cache, the
// bracket around a call and the leak check's samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "call.h"
#include "call_description.h"
#include "call_scope.h"
#include "guarded_buffer.h"
#include "handle_cache.h"
#include "leak_samples.h"
#include "provider_library.h"

namespace conform {

// InPlaceInput: one input buffer of the host's that several calls are given
// in turn, rewritten in place with each call's bytes, as a host that reuses
// a buffer does: the same pointer and length with other bytes behind them.
// |index| is the input of the calls it stands for.
class InPlaceInput {
 public:
  explicit InPlaceInput(std::size_t index) : index(index) {}
  const std::size_t index;
  // hold: the buffer holding |bytes|, the one before when it has their
  // length (its guard on the side it was made with), else a new one.
  const GuardedInput& hold(std::string_view name, const Bytes& bytes, guarded::Side side);

 private:
  std::optional<GuardedInput> buffer_;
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
  // A last_error pointer that moves across the call and its priming is a
  // breach of the call's (damage); a group that judges only what a failure
  // leaves, the text included, leaves that to the others.
  bool watch_error_pointer = true;
  // Note the function about to run for the report of a crash or a hang
  // (mark_candidate_call); threads leave that to the group.
  bool name_the_call = true;
  // refuse_allocation: the heap refuses the candidate's allocation request
  // of this number (1 for the first) inside the call itself, priming aside;
  // 0 refuses none. The outcome says whether the call asked for that many
  // (refusal_met), and a preparation that fails in its digest step after
  // writing its copy of the blob keeps that copy (left_copy).
  std::size_t refuse_allocation = 0;
  // in_place: one input of the call lies in this buffer of the caller's.
  InPlaceInput* in_place = nullptr;
};

// run_call makes |call| on |api|. Every output buffer is surrounded by
// canaries, so a write before it, past its capacity, past the result or into
// it on a failure is caught on every call.
Outcome run_call(const ProviderApi& api, HandleCache& handles, const Call& call,
                 RunOptions options = {});

// Direct calls of the frame, bracketed like run_call's.
std::int32_t call_self_test(const ProviderApi& api);
// run_self_test makes the self-test with the candidate's allocation request
// |refuse_allocation| refused (0: none) and says whether it met the refusal.
struct SelfTestRun {
  std::int32_t status = 0;
  bool refusal_met = false;
};
SelfTestRun run_self_test(const ProviderApi& api, std::size_t refuse_allocation);
// refusal_note: how a call's description ends when its allocation request
// |n| is refused, " with its allocation 3 refused"; "" for 0.
std::string refusal_note(std::size_t n);
// read_description: a library's description through the size query; empty
// when it cannot be read.
std::string read_description(const ProviderApi& api);

}  // namespace conform
