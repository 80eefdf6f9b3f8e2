// SPDX-License-Identifier: Apache-2.0
// Group 10: out of memory. Each operation is made on a small case that
// succeeds, then again and again with the candidate's n-th heap allocation
// refused (its own and OpenSSL's alike), for n = 1, 2, ... until the call
// completes without meeting the refusal. Each refused call must fail as a
// failure does: -1 with a message that it wrote (at the exact level, one
// that the operation gives for a step that fails), no output written and
// every length as the caller set it, nothing left on the heap, and no
// crash; and the same call made right after, with nothing refused, must
// give the right answer again. A backend that answers 0 with garbage, leaks
// or dies on the failure path it never meets in other tests shows here.
//
// The refusal needs the heap count (heap_count.h); where the tool cannot
// count the heap (a sanitizer's build, valgrind) the group does not run.
#include <openssl/err.h>

#include <algorithm>
#include <span>
#include <string_view>

#include "error_priming.h"
#include "groups.h"

namespace conform {
namespace {

// No operation of a small case should need more allocations than this; a
// candidate whose calls do is swept that far, and the group says so.
constexpr std::size_t kMostRefusals = 2000;
// A refused call that leaves blocks behind is repeated this many times: a
// leak leaves more each time, a library's state made once (a thread's error
// queue that the failure path sets up) does not.
constexpr int kLeakRepetitions = 2;

// The messages each operation gives for a step that fails (argument and
// input checks aside, which a valid call does not meet), from its failure
// table; the self-test fails with the message of the operation whose step
// failed.
constexpr std::string_view kNewMessages[] = {"alloc fail", "load modulus failed",
                                             "derive gamma failed"};
constexpr std::string_view kPrepareMessages[] = {"alloc fail", "context digest failed"};
constexpr std::string_view kExtractMessages[] = {"hash_to_fr failed", "mod_add failed",
                                                 "inverse failed", "serialization failed"};
constexpr std::string_view kEncapsulateMessages[] = {
    "alloc fail",     "digest failed",      "hash_to_fr encap failed", "hash label failed",
    "gamma+x failed", "mul p_gamma failed", "mul c1 failed",           "neg c1 failed",
    "mul c2 failed",  "serialize failed"};
constexpr std::string_view kDecapsulateMessages[] = {
    "alloc fail",       "pivot hash failed", "label hash failed",
    "delta mul failed", "gamma+y failed",    "fgamma mul failed",
    "inv gamma failed", "num failed",        "p_gamma failed",
    "t1 failed",        "t2 failed",         "exp failed",
    "inv delta failed", "secret failed",     "serialize secret failed"};
constexpr char kDigestFailed[] = "context digest failed";

struct FailureMessages {
  Op op;
  std::span<const std::string_view> messages;
};
constexpr FailureMessages kFailureMessages[] = {
    {Op::kNew, kNewMessages},
    {Op::kPrepareContext, kPrepareMessages},
    {Op::kExtractUserKey, kExtractMessages},
    {Op::kEncapsulateSeeded, kEncapsulateMessages},
    {Op::kDecapsulateLabel, kDecapsulateMessages},
};

// failure_message: |message| is one that |op| gives for a failed step.
bool failure_message(Op op, const std::string& message) {
  for (const FailureMessages& row : kFailureMessages) {
    if (op != Op::kSelfTest && row.op != op) continue;
    if (std::find(row.messages.begin(), row.messages.end(), message) != row.messages.end()) {
      return true;
    }
  }
  return false;
}

// held_after_failure: |op|'s blocks on the candidate's heap once the host
// has cleared the thread's OpenSSL error queue, as a host does after a
// failure. OpenSSL keeps the file and function names of the queue's last
// errors on the heap, which a candidate over OpenSSL leaves there on every
// refused allocation: the queue's, not a leak of the candidate's.
heap::Held held_after_failure(Op op) {
  ERR_clear_error();
  return heap::held(op);
}

// Leak: what a refused call keeps on the heap each time it is made.
struct Leak {
  bool grows = false;
  heap::Held each;
};

heap::Held more(const heap::Held& after, const heap::Held& before) {
  return {after.blocks - std::min(after.blocks, before.blocks),
          after.bytes - std::min(after.bytes, before.bytes)};
}

bool holds_more(const heap::Held& after, const heap::Held& before) {
  return after.blocks > before.blocks || after.bytes > before.bytes;
}

// leak_of: when a refused call left more of |op|'s blocks held (|after|
// against |before|), |refused| makes it again: a leak when every
// repetition keeps more again.
template <typename Refused>
Leak leak_of(Op op, const heap::Held& before, const heap::Held& after, Refused&& refused) {
  Leak leak;
  if (!holds_more(after, before)) return leak;
  heap::Held last = after;
  for (int i = 0; i < kLeakRepetitions; ++i) {
    refused();
    const heap::Held now = held_after_failure(op);
    if (!holds_more(now, last)) return leak;
    leak.each = more(now, last);
    last = now;
  }
  leak.grows = true;
  return leak;
}

std::string amount(std::size_t n, const std::string& unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

std::string leak_text(const std::string& call, const Leak& leak) {
  return call + " leaks: each such call leaves " + amount(leak.each.bytes, "byte") + " in " +
         amount(leak.each.blocks, "block") + " on the candidate's heap";
}

// made: |call| on the candidate, with its allocation |n| refused (0: none).
// Whether the error text stays behind one pointer is the other groups'
// check; here the text a failure leaves is what counts.
Outcome made(Session& s, const Call& call, std::size_t n, bool read_error_text = true) {
  RunOptions options;
  options.refuse_allocation = n;
  options.read_error_text = read_error_text;
  options.watch_error_pointer = false;
  return run_call(s.candidate(), s.candidate_handles(), call, options);
}

// Sweep: one operation's refusals, checked at the session's level. The
// right answer is the candidate's own with nothing refused: whether it
// agrees with the reference's is exact agreement's business.
class Sweep {
 public:
  Sweep(Session& s, Call call) : s_(s), call_(std::move(call)), op_(op_of(call_.fn)) {}

  // run makes the call with nothing refused, then refuses its allocation 1,
  // 2, ... in turn.
  void run() {
    const Outcome right = made(s_, call_, 0);
    const std::string described = describe_call(call_);
    if (!right.damage.empty() || right.status != 0) {
      s_.require(false, described + " gave " + describe_outcome(call_, right) +
                            "; the sweep of refused allocations needs a call that succeeds");
      return;
    }
    for (std::size_t n = 1; n <= kMostRefusals; ++n) {
      const heap::Held before = held_after_failure(op_);
      const Outcome refused = made(s_, call_, n);
      if (!refused.refusal_met) {
        expect_right(refused, right,
                     described + " with nothing left to refuse after " + std::to_string(n - 1) +
                         " allocations");
        return;
      }
      check_refused(refused, right, n);
      const Leak leak =
          leak_of(op_, before, held_after_failure(op_), [&] { made(s_, call_, n, false); });
      s_.require(!leak.grows, leak_text(described + refusal_note(n), leak));
      expect_right(made(s_, call_, 0), right,
                   described + " right after its allocation " + std::to_string(n) + " was refused");
    }
    s_.note(std::string(fn_name(call_.fn)) + " made more than " + std::to_string(kMostRefusals) +
            " allocations; only the first " + std::to_string(kMostRefusals) + " were refused");
  }

 private:
  // check_refused: a refused call fails as a failure does, or does without
  // the allocation and gives the right answer all the same (a library may
  // do without a block it only wanted, OpenSSL one for a cache, say).
  void check_refused(const Outcome& refused, const Outcome& right, std::size_t n) {
    const std::string what =
        describe_call(call_) + refusal_note(n) + " gave " + describe_outcome(call_, refused);
    if (refused.status != -1 && exact_difference(call_, right, refused).empty()) {
      s_.tally().accept("the right answer from a call that did without its refused allocation",
                        describe_call(call_) + refusal_note(n));
      s_.tally().pass();
      return;
    }
    std::string why;
    if (!refused.damage.empty()) {
      why = refused.damage;
    } else if (refused.status != -1) {
      why = "a call whose allocation was refused fails with -1, or gives the right answer";
    } else if (!wrote_message(refused)) {
      why = refused.error_after.empty() ? "no message" : "no message: the error text is unchanged";
    } else if (!lengths_untouched(refused)) {
      why = "a failure leaves every length as the caller set it";
    } else if (s_.level() == Level::kExact) {
      why = exact_message_fault(refused);
    }
    s_.require(why.empty(), what + " (" + why + ")");
    if (why.empty() && refused.left_copy) {
      s_.tally().accept(
          "a preparation that failed in its digest step after writing its copy of "
          "the blob",
          describe_call(call_) + refusal_note(n));
    }
  }

  bool lengths_untouched(const Outcome& refused) const {
    for (std::size_t i = 0; i < call_.outputs.size() && i < refused.lengths.size(); ++i) {
      if (has_length(call_.fn, i) && refused.lengths[i] != call_.outputs[i].capacity) {
        return false;
      }
    }
    return true;
  }

  // exact_message_fault says why a refused call's message is not one the
  // operation gives for a failed step, or returns "" when it is.
  std::string exact_message_fault(const Outcome& refused) const {
    if (refused.message == MessageState::kUndecided) return "";
    if (refused.left_copy) {
      return refused.error_after == kDigestFailed
                 ? ""
                 : "a preparation that leaves its copy of the blob failed in its digest step, "
                   "which says \"" +
                       std::string(kDigestFailed) + "\"";
    }
    return failure_message(op_, refused.error_after)
               ? ""
               : "not a message that " + std::string(fn_name(call_.fn)) +
                     " gives for a failed step";
  }

  // expect_right: |got| is |right| again, bytes, lengths and the error text
  // left alone included.
  void expect_right(const Outcome& got, const Outcome& right, const std::string& when) {
    const std::string why = exact_difference(call_, right, got);
    s_.require(why.empty(), when + " gave " + describe_outcome(call_, got) + ", not " +
                                describe_outcome(call_, right) + " (" + why + ")");
  }

  Session& s_;
  const Call call_;
  const Op op_;
};

// The self-test's sweep: its failure must be a -1 with the message of the
// step that failed, which is proved written as every call's is, under one
// priming and, when the text reads as that one's, under the other.
struct SelfTestOutcome {
  SelfTestRun run;
  std::string before;
  std::string after;
  bool written = false;  // or not decidable: both primings read alike
};

SelfTestOutcome refused_self_test(Session& s, std::size_t n) {
  const ProviderApi& api = s.candidate();
  // The primings of a call without a handle of its own.
  const Call handle_free = new_call(bytes_of("self-test"), 1);
  SelfTestOutcome out;
  std::string first_priming;
  for (const Priming priming : {Priming::kInvalidArgs, Priming::kShortBlob}) {
    const std::string fault = prime_error_text(api, s.candidate_handles(), handle_free, priming);
    if (!fault.empty()) s.require(false, "self_test()" + refusal_note(n) + ": " + fault);
    out.before = api.last_error();
    out.run = run_self_test(api, n);
    out.after = api.last_error();
    if (out.run.status != -1 || out.after != out.before) {
      out.written = out.run.status == -1;
      return out;
    }
    if (priming == Priming::kInvalidArgs) first_priming = out.before;
  }
  // The text reads as each priming left it: written by neither, unless the
  // candidate words both primings alike.
  out.written = out.before == first_priming;
  return out;
}

void sweep_self_test(Session& s) {
  for (std::size_t n = 1; n <= kMostRefusals; ++n) {
    const heap::Held before = held_after_failure(Op::kSelfTest);
    const SelfTestOutcome refused = refused_self_test(s, n);
    const std::string what = "self_test()" + refusal_note(n);
    if (!refused.run.refusal_met) {
      s.require(refused.run.status == 0, what + ": reference 0; candidate " +
                                             std::to_string(refused.run.status) +
                                             ", with nothing left to refuse after " +
                                             std::to_string(n - 1) + " allocations");
      return;
    }
    if (refused.run.status == 0 && refused.after == refused.before) {
      s.tally().accept("the right answer from a call that did without its refused allocation",
                       what);
      s.tally().pass();
      continue;
    }
    std::string why;
    if (refused.run.status != -1) {
      why =
          "a self-test whose allocation was refused fails with -1, or passes leaving the error "
          "text alone";
    } else if (!refused.written) {
      why = "no message: the error text is unchanged";
    } else if (s.level() == Level::kExact && refused.after != refused.before &&
               !failure_message(Op::kSelfTest, refused.after)) {
      why = "not a message that an operation of the self-test gives for a failed step";
    }
    s.require(why.empty(), what + " gave " + std::to_string(refused.run.status) + " \"" +
                               printable(refused.after) + "\" (" + why + ")");
    const Leak leak = leak_of(Op::kSelfTest, before, held_after_failure(Op::kSelfTest),
                              [&] { run_self_test(s.candidate(), n); });
    s.require(!leak.grows, leak_text(what, leak));
    const std::int32_t again = call_self_test(s.candidate());
    s.require(again == 0, "self_test() right after its allocation " + std::to_string(n) +
                              " was refused: reference 0; candidate " + std::to_string(again));
  }
  s.note("self_test made more than " + std::to_string(kMostRefusals) + " allocations");
}

}  // namespace

void check_out_of_memory(Session& s, const GroupConfig& config) {
  const HandleRecipe h = default_handle();
  const Bytes blob = encode_blob(three_labels());
  const Bytes member = bytes_of("beta");
  const Bytes seed = bytes_of("out of memory");
  const Call extract = extract_call(h, member);
  const Call encapsulate = encapsulate_call(h, blob, seed);
  const Bytes key = made(s, extract, 0).outputs[0];
  const Bytes header = made(s, encapsulate, 0).outputs[0];
  for (const Call& call : {prepare_call(h, blob), extract, encapsulate,
                           decapsulate_call(h, member, key, blob, header)}) {
    Sweep(s, call).run();
  }
  if (config.self_test_passed) sweep_self_test(s);
  // Creation last: a backend that shares state between handles (which group
  // 5 fails) would otherwise have the other sweeps' handle changed under them.
  Sweep(s, new_call(bytes_of("ketvo-ibbe-conform out of memory"), 64)).run();
  check_leak_batches(s);
}

}  // namespace conform
