// SPDX-License-Identifier: Apache-2.0
#include "session.h"

#include <algorithm>

#include "isolated_run.h"
#include "leak_check.h"

namespace conform {
namespace {

// The parser's refusals that come after its arrays are created: a parser
// that sizes them from the count field may refuse the same blob with
// "alloc fail" first, where its heap refuses them.
constexpr const char* kAfterTheArrays[] = {"truncated label length", "truncated label bytes",
                                           "empty label", "labels blob not canonical",
                                           "trailing bytes in labels blob"};
constexpr char kAllocFail[] = "alloc fail";
// From this many entries, two arrays of them take 1 GiB or more: where the
// heap is not counted, "alloc fail" is taken to be the heap's refusal.
constexpr std::uint64_t kHugeCount = std::uint64_t{1} << 26;

// The blob is input 0 of a preparation or an encapsulation, but input 2 of a decapsulation, after
// the label and the user key. A null blob and a call that takes none both give nullptr, which
// makes allowed_alternative accept nothing.
const Bytes* blob_of(const Call& call) {
  switch (call.fn) {
    case Fn::kPrepareContext:
    case Fn::kEncapsulateSeeded:
      return call.null_inputs[0] ? nullptr : &call.inputs[0];
    case Fn::kDecapsulateLabel:
      return call.null_inputs[2] ? nullptr : &call.inputs[2];
    default:
      return nullptr;
  }
}

// heap_refused_alternative: "alloc fail" for a count whose arrays the heap
// refused (allowed_alternative).
std::string heap_refused_alternative(Level level, const Call& ref_call, const Outcome& ref,
                                     const Outcome& cand) {
  const Bytes* blob = blob_of(ref_call);
  if (blob == nullptr || !gives_message(ref_call, ref)) return "";
  if (std::find(std::begin(kAfterTheArrays), std::end(kAfterTheArrays), ref.error_after) ==
      std::end(kAfterTheArrays)) {
    return "";
  }
  const bool refused = cand.heap_refused || count_field(*blob) >= kHugeCount;
  if (!refused || cand.status != -1 || !cand.damage.empty() || cand.lengths != ref.lengths ||
      !wrote_message(cand)) {
    return "";
  }
  // At the contract level any message is the candidate's own wording.
  if (level == Level::kExact && cand.error_after != kAllocFail) return "";
  return "\"" + std::string(kAllocFail) + "\" for a count whose arrays the heap refused, where " +
         "the reference says \"" + ref.error_after + "\"";
}

// Names only the first output that differs and compares no further than the shorter list, so
// outputs that one side lacks are not reported here.
std::string output_difference(const Call& call, const Outcome& ref, const Outcome& cand) {
  for (std::size_t i = 0; i < ref.outputs.size() && i < cand.outputs.size(); ++i) {
    const std::string where = byte_difference(ref.outputs[i], cand.outputs[i]);
    if (!where.empty()) return output_name(call.fn, i) + " differs " + where;
  }
  return "";
}

}  // namespace

void Tally::pass() {
  ++cases;
  report_tally(cases, failures, first_failure);
}

void Tally::fail(const std::string& what) {
  ++cases;
  // The count is tested before it goes up, so only the first failure's text is kept; later ones
  // raise the number alone.
  if (failures++ == 0) first_failure = what;
  report_tally(cases, failures, first_failure);
}

// Counts no case itself: both() calls pass() right after it. Calls are grouped by the
// alternative's full text, which quotes the reference's message, so each message gets its own
// entry with its own first call.
void Tally::accept(const std::string& alternative, const std::string& call) {
  for (Alternative& a : alternatives) {
    if (a.what == alternative) {
      ++a.calls;
      return;
    }
  }
  alternatives.push_back(Alternative{alternative, 1, call});
}

// A remark made for every label or size still appears once in the summary.
void Tally::note(const std::string& text) {
  if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(text);
}

std::string Tally::summary() const {
  std::string text;
  for (const Alternative& a : alternatives) {
    // The std::string in the middle is needed, since two plain character pointers cannot be added.
    // Three calls read "accepted X (3 calls, the first: ...)".
    text += (text.empty() ? "" : "; ") + std::string("accepted ") + a.what + " (" +
            std::to_string(a.calls) + (a.calls == 1 ? " call: " : " calls, the first: ") +
            a.first_call + ")";
  }
  for (const std::string& n : notes) text += (text.empty() ? "" : "; ") + n;
  return text;
}

// The checks run from the most basic to the finest, and the first that fails gives the reason. A
// call that was not made has no answer to compare, and a broken canary outranks a wrong status.
std::string contract_difference(const Call& ref_call, const Outcome& ref, const Outcome& cand) {
  if (cand.status == kNotRun) return "the call could not be made";
  if (!cand.damage.empty()) return cand.damage;
  if (cand.status != ref.status) return "status differs";
  for (std::size_t i = 0; i < ref.lengths.size() && i < cand.lengths.size(); ++i) {
    if (ref.lengths[i] != cand.lengths[i]) return output_name(ref_call.fn, i) + "_len differs";
  }
  // The reference's answer decides whether a message is due. If it is, any new text will do; if
  // not, the candidate's text must be the one it had before this call, so each candidate is held
  // to its own earlier text.
  if (gives_message(ref_call, ref)) {
    if (cand.error_after.empty()) return "no message";
    if (cand.message == MessageState::kUnchanged) return "no message: the error text is unchanged";
  } else if (cand.error_after != cand.error_before) {
    return "the error text changed";
  }
  // A prepared blob is a copy of the input in every backend.
  if (ref_call.fn == Fn::kPrepareContext && ref.status == 0 && cand.outputs[0] != ref.outputs[0]) {
    // The statuses were found equal above, so the candidate also succeeded here and its blob is a
    // result worth comparing.
    return "out_blob is not a copy of the blob, " +
           byte_difference(ref.outputs[0], cand.outputs[0]);
  }
  return "";
}

// The contract comes first, so a difference in status or length is reported as such and not as the
// differing bytes it causes.
std::string exact_difference(const Call& ref_call, const Outcome& ref, const Outcome& cand) {
  std::string why = contract_difference(ref_call, ref, cand);
  if (!why.empty()) return why;
  if (gives_message(ref_call, ref) && cand.error_after != ref.error_after) {
    return "message differs";
  }
  return output_difference(ref_call, ref, cand);
}

std::string difference(Level level, const Call& ref_call, const Outcome& ref, const Outcome& cand) {
  return level == Level::kExact ? exact_difference(ref_call, ref, cand)
                                : contract_difference(ref_call, ref, cand);
}

std::string allowed_alternative(Level level, const Call& ref_call, const Outcome& ref,
                                const Outcome& cand, const InputOrigins& origins) {
  std::string alternative = heap_refused_alternative(level, ref_call, ref, cand);
  if (alternative.empty() && level == Level::kContract) {
    alternative = foreign_input_alternative(ref_call, ref, cand, origins);
  }
  return alternative;
}

std::string expected_message(const Call& ref_call, const Outcome& ref) {
  return gives_message(ref_call, ref) ? ref.error_after : "";
}

std::string mismatch_text(const Call& call, const Outcome& ref, const Outcome& cand,
                          const std::string& why) {
  std::string text = describe_call(call) + ": reference " + describe_outcome(call, ref) +
                     "; candidate " + describe_outcome(call, cand);
  // A breach of the canaries is already part of the candidate's outcome.
  return why == cand.damage ? text : text + " (" + why + ")";
}

// Only reference calls are recorded, as copies and after the call has run, so the recorder holds
// the answers in the order they were given.
Outcome Session::call_reference(const Call& call) {
  Outcome out = run_call(reference_, reference_handles_, call);
  if (recorder_ != nullptr) recorder_->push_back(RecordedCall{call, out});
  return out;
}

Outcome Session::call_candidate(const Call& call, const RunOptions& options) {
  return run_call(candidate_, candidate_handles_, call, options);
}

Outcome Session::both(const Call& ref_call, const Call& cand_call, InputOrigins origins) {
  return compared(ref_call, cand_call, std::move(origins), RunOptions{});
}

Outcome Session::compared(const Call& ref_call, const Call& cand_call, InputOrigins origins,
                          RunOptions options) {
  const Outcome ref = call_reference(ref_call);
  options.expected_message = expected_message(ref_call, ref);
  const Outcome cand = call_candidate(cand_call, options);
  const std::string why = difference(level_, ref_call, ref, cand);
  if (why.empty()) {
    tally_.pass();
    return cand;
  }
  if (!origins.own_answer) {
    origins.own_answer = [&] { return own_made_answer(reference_, reference_handles_, ref_call); };
  }
  const std::string alternative = allowed_alternative(level_, ref_call, ref, cand, origins);
  if (!alternative.empty()) {
    tally_.accept(alternative, describe_call(cand_call));
    tally_.pass();
    return cand;
  }
  tally_.fail(mismatch_text(cand_call, ref, cand, why));
  return cand;
}

Outcome Session::on_candidate(const Call& call) { return checked(call, RunOptions{}); }

Outcome Session::on_candidate_in_place(const Call& call, InPlaceInput& held) {
  RunOptions options;
  options.in_place = &held;
  return checked(call, options);
}

Outcome Session::unprimed(const Call& call) {
  RunOptions options;
  options.prime_error_text = false;
  return checked(call, options);
}

Outcome Session::checked(const Call& call, const RunOptions& options) {
  if (level_ == Level::kExact) return compared(call, call, {}, options);
  Outcome cand = call_candidate(call, options);
  // The canaries hold on every call, whatever the group checks.
  if (!cand.damage.empty()) tally_.fail(describe_call(call) + ": " + cand.damage);
  return cand;
}

void Session::expect(bool ok, const std::string& failure) {
  if (level_ == Level::kExact) return;
  require(ok, failure);
}

void Session::require(bool ok, const std::string& failure) {
  if (ok) {
    tally_.pass();
  } else {
    tally_.fail(failure);
  }
}

bool Session::make_handle(const HandleRecipe& recipe, const Bytes& seed) {
  std::string error;
  const bool made = candidate_handles_.make_from(recipe, seed, error);
  require(made, error);
  return made;
}

void Session::free_handle(const HandleRecipe& recipe) {
  candidate_handles_.release(recipe);
  reference_handles_.release(recipe);
}

// The handles must go before the search, or what they still hold would be there when the heap is
// checked. Each leak counts as a failed case, and a run without leaks adds none.
void Session::finish() {
  candidate_handles_.clear();
  reference_handles_.clear();
  for (const std::string& leak : find_leaks(candidate_)) tally_.fail(leak);
}

}  // namespace conform
