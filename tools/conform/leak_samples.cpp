// SPDX-License-Identifier: Apache-2.0
#include "leak_samples.h"

#include <mutex>

namespace conform {
namespace {

std::mutex g_samples_lock;
std::vector<LeakSample> g_samples(kOpCount);

std::size_t input_bytes(const Call& call) {
  std::size_t n = 0;
  for (const Bytes& b : call.inputs) n += b.size();
  return n;
}

}  // namespace

void keep_sample(const ProviderApi& api, const CallScope& scope, Op op, const Call& call) {
  if (api.role != Role::kCandidate || scope.heap().live_blocks() == 0) return;
  const std::lock_guard<std::mutex> lock(g_samples_lock);
  LeakSample& s = g_samples[static_cast<std::size_t>(op)];
  if (s.made && input_bytes(s.call) <= input_bytes(call)) return;
  s.made = true;
  s.call = call;
}

std::vector<LeakSample> leak_samples() {
  const std::lock_guard<std::mutex> lock(g_samples_lock);
  return g_samples;
}

void clear_leak_samples() {
  const std::lock_guard<std::mutex> lock(g_samples_lock);
  g_samples.assign(kOpCount, LeakSample{});
}

}  // namespace conform
