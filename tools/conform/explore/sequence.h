// SPDX-License-Identifier: Apache-2.0
// A sequence of calls on cached handles, where a decapsulation may use the
// user key and the header that earlier calls of the sequence made, each side
// its own (with some bytes changed, or not). The judge makes every call on
// the reference and on the candidate, compares each pair at the candidate's
// level, checks the round trip of every decapsulation that uses its side's
// own key and header, and stops at the first failure.
//
// A decapsulation's key and header are the candidate's own, its own with
// bytes changed, or given bytes, and the checker's one rule for bytes a
// backend did not make (foreign_inputs.h) judges them at the contract
// level. What it made itself must still work.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foreign_inputs.h"
#include "provider_call.h"
#include "session.h"

namespace conform::explore {

// Made: an input that an earlier step of the sequence made, its first
// output, with bytes changed by xor (offset, mask) before use.
struct Made {
  bool made = false;
  std::size_t step = 0;
  std::vector<std::pair<std::size_t, std::uint8_t>> changes;
};

struct Step {
  Call call;    // the reference's inputs, as a file of calls holds them
  Made key;     // decapsulate_label's user_key, input 1
  Made header;  // decapsulate_label's header, input 3
};

using Sequence = std::vector<Step>;

// Verdict: the cases compared, the first failure (empty when none) and its
// kind, the function and what differed, which tells findings apart.
struct Verdict {
  std::size_t cases = 0;
  std::string failure;
  std::string kind;
  std::string accepted;  // the alternatives taken, for the report's note
  // The user key and the header that the candidate's last decapsulation
  // was given, made inputs as its side made them (changes included).
  Bytes seen_key;
  Bytes seen_header;
};

// failure_kind reduces a failure's reason to what tells two faults apart:
// "decapsulate_label: status differs", without bytes or offsets.
std::string failure_kind(Fn fn, const std::string& why);

class Judge {
 public:
  Judge(Level level, const ProviderApi& reference, const ProviderApi& candidate)
      : level_(level),
        reference_(reference),
        candidate_(candidate),
        reference_handles_(reference),
        candidate_handles_(candidate) {}

  Verdict run(const Sequence& sequence);
  // reference_answers makes |sequence| on the reference alone: each call
  // with the reference's own made inputs, as a file of calls holds it, and
  // its answer.
  std::vector<RecordedCall> reference_answers(const Sequence& sequence);
  // clear frees the cached handles; a long search renews them now and then.
  void clear();
  // watch_calls: |in_progress| holds the function of each candidate call
  // while it runs (as an int, -1 between calls), in place of the call's
  // description that a replay's process keeps for its report.
  void watch_calls(std::atomic<std::int32_t>* in_progress, std::atomic<std::uint64_t>* call_hash) {
    in_progress_ = in_progress;
    call_hash_ = call_hash;
  }
  // avoid: sorted hashes (call_hash) of candidate calls that crashed or hung
  // before; a sequence stops before it makes one again, so that a search
  // started again after a fault goes on to others.
  void avoid(std::vector<std::uint64_t> sorted_hashes) { avoided_ = std::move(sorted_hashes); }

 private:
  struct Pair {
    Outcome reference;
    Outcome candidate;
  };
  // judge_step makes step |i| on both sides and returns why it fails, or "".
  std::string judge_step(const Sequence& sequence, std::size_t i, std::vector<Pair>& done,
                         Tally& tally, Verdict& verdict);

  Level level_;
  const ProviderApi& reference_;
  const ProviderApi& candidate_;
  HandleCache reference_handles_;
  HandleCache candidate_handles_;
  std::size_t runs_ = 0;
  std::atomic<std::int32_t>* in_progress_ = nullptr;
  std::atomic<std::uint64_t>* call_hash_ = nullptr;
  std::vector<std::uint64_t> avoided_;
  bool stopped_ = false;  // the sequence met an avoided call
};

// call_hash: a hash of a call's function and inputs, whatever its handle.
std::uint64_t call_hash(const Call& call);

}  // namespace conform::explore
