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
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "provider_library.h"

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

struct Outcome {
  std::int32_t status = 0;
  // What each buffer holds after a 0: its first |length| bytes (32 for the
  // digest); empty after any other status.
  std::vector<Bytes> outputs;
  std::vector<std::size_t> lengths;  // each length after the call
  std::string error_before;
  std::string error_after;
  std::string damage;  // the first canary or convention breach; empty if none
};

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

 private:
  const ProviderApi& api_;
  std::map<HandleRecipe, ketvo_ibbe_provider*> handles_;
};

struct RunOptions {
  // prime: make the error text non-empty before the call (with a refused
  // creation), so that "left unchanged" means something.
  bool prime_error_text = true;
  // Threads that share a library must not read its error text at all.
  bool read_error_text = true;
  // Note the function about to run for the report of a crash or a hang
  // (mark_candidate_call); threads leave that to the group.
  bool name_the_call = true;
};

// run_call makes |call| on |api|.
Outcome run_call(const ProviderApi& api, HandleCache& handles, const Call& call,
                 RunOptions options = {});

}  // namespace conform
