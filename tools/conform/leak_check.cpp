// SPDX-License-Identifier: Apache-2.0
#include "leak_check.h"

#include <cstdio>

#include "guest_fingerprint.h"
#include "heap_count.h"
#include "provider_call.h"

namespace conform {
namespace {

// Finds operations of the candidate that leave more heap behind each time they run. find_leaks
// takes the recorded samples, repeats each suspect operation to let one-time allocations settle,
// then compares what the heap holds before and after the measured repetitions. The handle cache in
// repeat dies with each repetition, so a live handle can't count as a leak.
constexpr int kSettling = 8;
constexpr int kMeasured = 16;

// repeat makes |op|'s sample call once, on handles of its own that are freed
// before it returns.
void repeat(const ProviderApi& api, Op op, const LeakSample& sample) {
  RunOptions quiet;
  // With the error text unread, run_call also skips priming and its second run, so one repetition
  // makes the sample call once.
  quiet.read_error_text = false;
  HandleCache handles(api);
  switch (op) {
    case Op::kSelfTest:
      call_self_test(api);
      break;
    case Op::kInfo:
      run_call(api, handles, info_call(4096), quiet);
      break;
    case Op::kNew:
    case Op::kFree:
      // run_call frees a new handle at once, so a creation exercises both operations; a fixed seed
      // serves when no creation was sampled.
      run_call(api, handles,
               sample.made && sample.call.fn == Fn::kNew
                   ? sample.call
                   : new_call(bytes_of("ketvo-ibbe-conform leak check"), 64),
               quiet);
      break;
    default:
      run_call(api, handles, sample.call, quiet);
  }
}

bool repeatable(Op op, const LeakSample& sample) {
  switch (op) {
    case Op::kSelfTest:
    case Op::kInfo:
    case Op::kNew:
    case Op::kFree:
      return true;
    case Op::kOther:
      return false;
    default:
      return sample.made;
  }
}

// per_call: |total| over the measured repetitions, "16 bytes", "1 block".
std::string per_call(std::size_t total, const char* unit) {
  // Fractions stay visible: 24 blocks over 16 repetitions print as "1.5 blocks".
  const double each = static_cast<double>(total) / kMeasured;
  char text[64];
  std::snprintf(text, sizeof text, "%.4g %s%s", each, unit, each == 1 ? "" : "s");
  return text;
}

}  // namespace

std::vector<std::string> find_leaks(const ProviderApi& candidate) {
  std::vector<std::string> leaks;
  if (!heap::active()) return leaks;
  const std::vector<LeakSample> samples = leak_samples();
  for (std::size_t i = 0; i < kOpCount; ++i) {
    const Op op = static_cast<Op>(i);
    if (heap::held(op).blocks == 0 || !repeatable(op, samples[i])) continue;
    for (int n = 0; n < kSettling; ++n) repeat(candidate, op, samples[i]);
    const heap::Held before = heap::held(op);
    const long threads_before = guest::thread_count();
    for (int n = 0; n < kMeasured; ++n) repeat(candidate, op, samples[i]);
    const heap::Held after = heap::held(op);
    if (heap::overflowed()) break;
    if (after.bytes <= before.bytes && after.blocks <= before.blocks) continue;
    // Threads left by the calls hold blocks of the C library's (their
    // thread-local storage): the guest check reports them, as threads.
    if (guest::thread_count() > threads_before) continue;
    const std::string call = op == Op::kSelfTest                 ? "self_test()"
                             : op == Op::kNew || op == Op::kFree ? "new and free"
                                                                 : describe_call(samples[i].call);
    leaks.push_back(call + " leaks: each call leaves " +
                    per_call(after.bytes - std::min(after.bytes, before.bytes), "byte") + " in " +
                    per_call(after.blocks - std::min(after.blocks, before.blocks), "block") +
                    " on the candidate's heap after every handle is freed (" +
                    std::to_string(kMeasured) + " repetitions, each on a handle of its own)");
  }
  return leaks;
}

}  // namespace conform
