// SPDX-License-Identifier: Apache-2.0
// Bytes a backend did not make. A backend with other semantics reads a user
// key and a header as group elements of its own: bytes that it did not make
// (random ones, the reference's, its own with bytes changed) need not decode
// as one, and it may refuse them where the reference, whose elements are
// plain exponents, answers. What it made itself must still work. At the
// exact level the bytes are the reference's own semantics, and no such
// refusal is allowed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "call.h"
#include "handle_cache.h"
#include "provider_library.h"

namespace conform {

// Where an input of a decapsulation came from, as the candidate got it.
enum class Origin {
  kOwn,      // the candidate's own output, as it made it
  kChanged,  // the candidate's own output, with bytes changed
  kForeign,  // bytes the candidate did not make
};

// The origins of a decapsulation's user key and header. |own_answer| gives
// the reference's answer to the call with a key and a header of its own
// making (nullopt when it cannot make them); it is asked only where the
// reference refuses changed bytes.
struct InputOrigins {
  Origin user_key = Origin::kOwn;
  Origin header = Origin::kOwn;
  std::function<std::optional<Outcome>()> own_answer;
};

// foreign_input_alternative names the answer that the candidate gave to a
// decapsulation with a key or header not of its own making, where that
// answer is allowed in place of the reference's, or returns "":
// - -1 with a message and nothing written, where the reference answers 0:
//   bytes that the candidate did not make may be refused;
// - for its own user key with bytes changed, which the reference refuses,
//   the answer the reference gives with a key and a header of its own
//   making: the candidate's layout may put other halves where the bytes
//   changed. A key whose bytes the candidate never made stays refused
//   wherever the reference refuses it: a backend that takes any bytes as a
//   label's key cannot refuse another member's key either.
// Called at the contract level only, after the plain comparison failed.
std::string foreign_input_alternative(const Call& ref_call, const Outcome& ref, const Outcome& cand,
                                      const InputOrigins& origins);

// own_made_answer makes |ref_call|, a decapsulation, on the reference with
// a user key extracted for its label and a header encapsulated for its
// context; nullopt when either cannot be made.
std::optional<Outcome> own_made_answer(const ProviderApi& reference, HandleCache& handles,
                                       const Call& ref_call);

}  // namespace conform
