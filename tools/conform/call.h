// SPDX-License-Identifier: Apache-2.0
// One call into a provider, described as data (function, inputs, which
// pointers are null, buffer capacities), and what came back.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "provider_op.h"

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
std::string output_name(Fn fn, std::size_t index);
std::string input_name(Fn fn, std::size_t index);
// has_length: output |index| of |fn| comes with a length pointer (every one
// but new's handle and prepare_context's digest).
bool has_length(Fn fn, std::size_t index);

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
  // The call met the allocation refusal it was made with (RunOptions), and
  // a preparation that failed left its copy of the blob standing there.
  bool refusal_met = false;
  bool left_copy = false;
  std::string damage;  // the first canary or convention breach; empty if none
};

// same_answer: two outcomes of one call agree in status, output bytes,
// lengths and canaries (the error text aside).
bool same_answer(const Outcome& a, const Outcome& b);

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

}  // namespace conform
