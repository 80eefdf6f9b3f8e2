// SPDX-License-Identifier: Apache-2.0
// Leaks that a few calls do not show: a block lost once in a thousand calls
// of an operation. Each operation's small case is made in batches on one
// handle kept between them, as many calls a batch as the candidate's
// measured speed allows in a short time (a few thousand for a fast one);
// after a first batch that settles what a library keeps once, the heap the
// operation holds must not grow over each of the next two.
#include <algorithm>

#include "cases.h"
#include "groups.h"
#include "guest_fingerprint.h"
#include "heap_count.h"
#include "speed.h"

namespace conform {
namespace {

// The candidate's time one batch is given, and its bounds in calls: enough
// for a block lost every 1,000 calls to show in each batch of a fast
// backend, and a few calls still for a slow one.
constexpr double kBatchNs = 2e7;
constexpr std::size_t kFewestCalls = 20;
constexpr std::size_t kMostCalls = 2000;
constexpr int kMeasuredBatches = 2;

std::size_t calls_in_a_batch(const Call& call) {
  const double each = candidate_ns(op_of(call.fn), work_of(call));
  if (each <= 0) return kFewestCalls;
  return std::clamp(static_cast<std::size_t>(kBatchNs / each), kFewestCalls, kMostCalls);
}

// made: the candidate's answer to |call|, judged elsewhere: this group
// judges failures, the other groups every answer and the error text.
Outcome made(Session& s, const Call& call) {
  RunOptions quiet;
  quiet.read_error_text = false;
  return run_call(s.candidate(), s.candidate_handles(), call, quiet);
}

void run_batch(Session& s, const Call& call, std::size_t calls) {
  for (std::size_t i = 0; i < calls; ++i) made(s, call);
}

// batch_leak: why |call|'s batches leak, or "".
std::string batch_leak(Session& s, const Call& call) {
  const Op op = op_of(call.fn);
  const std::size_t calls = calls_in_a_batch(call);
  run_batch(s, call, calls);
  const long threads = guest::thread_count();
  std::vector<heap::Held> held{heap::held(op)};
  for (int b = 0; b < kMeasuredBatches; ++b) {
    run_batch(s, call, calls);
    held.push_back(heap::held(op));
  }
  if (heap::overflowed() || guest::thread_count() > threads) return "";
  for (std::size_t b = 1; b < held.size(); ++b) {
    if (held[b].bytes <= held[b - 1].bytes && held[b].blocks <= held[b - 1].blocks) return "";
  }
  const heap::Held& first = held.front();
  const heap::Held& last = held.back();
  return describe_call(call) + " leaks: over each of " + std::to_string(kMeasuredBatches) +
         " batches of " + std::to_string(calls) +
         " calls on one handle the candidate's heap grew, by " +
         std::to_string(last.bytes - first.bytes) + " bytes in " +
         std::to_string(last.blocks - first.blocks) + " blocks in all";
}

}  // namespace

void check_leak_batches(Session& s) {
  if (!heap::active()) return;
  const HandleRecipe h = default_handle();
  const Bytes blob = encode_blob(three_labels());
  const Bytes member = bytes_of("beta");
  const Call extract = extract_call(h, member);
  const Call encapsulate = encapsulate_call(h, blob, bytes_of("batches"));
  const Outcome key = made(s, extract);
  const Outcome sent = made(s, encapsulate);
  if (key.status != 0 || sent.status != 0) return;
  for (const Call& call :
       {new_call(bytes_of("ketvo-ibbe-conform batches"), 64), prepare_call(h, blob), extract,
        encapsulate, decapsulate_call(h, member, key.outputs[0], blob, sent.outputs[0])}) {
    const std::string leak = batch_leak(s, call);
    s.require(leak.empty(), leak);
  }
}

}  // namespace conform
