// SPDX-License-Identifier: Apache-2.0
// Session: how a group makes its calls. Each call goes to the candidate and,
// where the group compares, to the reference too; the session checks the
// pair at its level and keeps the tally of cases and the first failure.
//
// Contract level: what every backend of the family owes a host. Statuses,
// lengths, the error-text rules, the canaries and the copy of a prepared
// blob must agree with the reference; other bytes and the wording of
// messages need not.
// Exact level: everything above plus every output byte and every message.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foreign_inputs.h"
#include "provider_call.h"

namespace conform {

enum class Level { kContract, kExact };

// Tally: the cases of a group, its first failure, the answers it accepted
// in place of the reference's (where more than one is allowed) and its
// notes. Every change is handed to the parent as it happens, so a group
// that dies still reports what it ran.
struct Tally {
  std::size_t cases = 0;
  std::size_t failures = 0;
  std::string first_failure;
  struct Alternative {
    std::string what;
    std::size_t calls = 0;
    std::string first_call;
  };
  std::vector<Alternative> alternatives;
  std::vector<std::string> notes;

  void pass();
  void fail(const std::string& what);
  void accept(const std::string& alternative, const std::string& call);
  void note(const std::string& text);
  // summary: the alternatives taken and the notes, for the group's line.
  std::string summary() const;
};

// One reference call and its answer, as --write-vectors stores it.
struct RecordedCall {
  Call call;
  Outcome outcome;
};

// contract_difference / exact_difference return why the candidate's outcome
// does not match the reference's at that level, or "" when it does.
std::string contract_difference(const Call& ref_call, const Outcome& ref, const Outcome& cand);
std::string exact_difference(const Call& ref_call, const Outcome& ref, const Outcome& cand);
std::string difference(Level level, const Call& ref_call, const Outcome& ref, const Outcome& cand);

// allowed_alternative names the answer the candidate gave where another
// answer than the reference's is allowed, or returns "" when it gave none:
// - "alloc fail" from a parser that sizes its arrays from the count field
//   and whose heap refused them (or would have to be asked for 1 GiB or
//   more), where the reference, which sizes them by the blob, reads on and
//   refuses the blob later;
// - at the contract level, what foreign_input_alternative allows for a
//   decapsulation's user key and header of |origins| (foreign_inputs.h).
std::string allowed_alternative(Level level, const Call& ref_call, const Outcome& ref,
                                const Outcome& cand, const InputOrigins& origins = {});

// expected_message: the message the candidate's call must write, judged by
// the reference's answer, for the choice of its priming.
std::string expected_message(const Call& ref_call, const Outcome& ref);

class Session {
 public:
  Session(Level level, const ProviderApi& reference, const ProviderApi& candidate)
      : level_(level),
        reference_(reference),
        candidate_(candidate),
        reference_handles_(reference),
        candidate_handles_(candidate) {}

  Level level() const { return level_; }

  // both makes |ref_call| on the reference and |cand_call| on the candidate
  // (the same call, or the same call with inputs each side made for itself)
  // and compares them; returns the candidate's outcome. |origins| says where
  // a decapsulation's user key and header came from, as the candidate got
  // them (each its own, unless said otherwise).
  Outcome both(const Call& ref_call, const Call& cand_call, InputOrigins origins = {});
  Outcome both(const Call& call) { return both(call, call); }

  // on_candidate makes a call whose check the group makes itself with
  // expect(). At the exact level it is compared with the reference as well.
  Outcome on_candidate(const Call& call);

  // on_candidate_in_place is on_candidate with the call's input |held.index|
  // in |held|, the host's one buffer rewritten in place for each call.
  Outcome on_candidate_in_place(const Call& call, InPlaceInput& held);

  // unprimed makes a call on the candidate with the error text as the calls
  // before left it, for a check of what one failure leaves after another;
  // otherwise as on_candidate.
  Outcome unprimed(const Call& call);

  // on_reference makes a call on the reference alone, for inputs that a
  // comparison needs on the reference's side.
  Outcome on_reference(const Call& call) { return call_reference(call); }

  // expect counts one check of the group's own; the exact level leaves those
  // to the contract groups and counts only its comparisons.
  void expect(bool ok, const std::string& failure);

  // require counts a check at every level: a known answer, say.
  void require(bool ok, const std::string& failure);

  // note adds a remark to the group's line that is not a failure.
  void note(const std::string& text) { tally_.note(text); }

  // make_handle creates the candidate's handle of |recipe| from |seed|, a
  // buffer of the caller's that it may overwrite once this returns (the
  // reference's is made from the recipe when a call needs it); a creation
  // that fails is a failed case. free_handle frees |recipe|'s handle on both
  // sides; a later call that names it makes it again.
  bool make_handle(const HandleRecipe& recipe, const Bytes& seed);
  void free_handle(const HandleRecipe& recipe);

  // finish frees every handle and then checks that the candidate's heap
  // holds nothing its calls left behind.
  void finish();

  Tally& tally() { return tally_; }
  const ProviderApi& candidate() const { return candidate_; }
  HandleCache& candidate_handles() { return candidate_handles_; }
  void record_into(std::vector<RecordedCall>* recorder) { recorder_ = recorder; }

 private:
  Outcome call_reference(const Call& call);
  Outcome call_candidate(const Call& call, const RunOptions& options = {});
  Outcome compared(const Call& ref_call, const Call& cand_call, InputOrigins origins,
                   RunOptions options);
  Outcome checked(const Call& call, const RunOptions& options);

  Level level_;
  const ProviderApi& reference_;
  const ProviderApi& candidate_;
  HandleCache reference_handles_;
  HandleCache candidate_handles_;
  Tally tally_;
  std::vector<RecordedCall>* recorder_ = nullptr;
};

// mismatch_text is the report line of a failed comparison: the call, what
// the reference said, what the candidate did and why that differs.
std::string mismatch_text(const Call& call, const Outcome& ref, const Outcome& cand,
                          const std::string& why);

}  // namespace conform
