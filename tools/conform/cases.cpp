// SPDX-License-Identifier: Apache-2.0
#include "cases.h"

#include <set>

#include "groups.h"

namespace conform {

// Supplies the fixed and generated inputs of the checks. Generated labels depend on the Rng passed
// in, so the order of draws is part of what makes a run repeatable. The contexts come back in blob
// order, ready for encode_blob, and sample_members gives indices into such a context.
HandleRecipe default_handle() {
  return HandleRecipe{bytes_of("ketvo-ibbe-conform master seed"), 64, 0};
}

std::vector<Bytes> three_labels() {
  return {bytes_of("alpha"), bytes_of("beta"), bytes_of("gamma")};
}

std::vector<Bytes> generated_labels(Rng& rng, std::size_t n, std::size_t min_len,
                                    std::size_t max_len) {
  std::set<Bytes> labels;
  while (labels.size() < n) {
    Bytes label = rng.bytes(min_len + rng.below(max_len - min_len + 1));
    // One label in four gets a zero byte, which must not end it.
    if (rng.below(4) == 0) label[rng.below(label.size())] = 0;
    labels.insert(std::move(label));
  }
  return canonical(std::vector<Bytes>(labels.begin(), labels.end()));
}

std::vector<Bytes> concat_labels(std::vector<Bytes> a, const std::vector<Bytes>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::vector<Bytes>> round_trip_contexts(Rng& rng, std::size_t extra_size) {
  constexpr std::size_t kLongest = 65535;
  std::vector<std::vector<Bytes>> contexts;
  contexts.push_back({Bytes{0}});
  contexts.push_back(canonical({bytes_of("ab"), bytes_of("abc")}));
  contexts.push_back(canonical({rng.bytes(kLongest), Bytes{0, 1, 0}, bytes_of("alpha")}));
  std::vector<Bytes> sixteen = generated_labels(rng, 12, 1, 24);
  for (const char* prefix : {"m", "me", "mem", "member"}) sixteen.push_back(bytes_of(prefix));
  sixteen = canonical(sixteen);
  // A generated label may equal one of the four prefixes, and canonical then leaves fewer than 16,
  // so random labels fill the gap.
  while (sixteen.size() < 16) {
    sixteen.push_back(rng.bytes(20));
    sixteen = canonical(sixteen);
  }
  contexts.push_back(sixteen);
  contexts.push_back(generated_labels(rng, 256, 1, 40));
  if (extra_size != 0) contexts.push_back(generated_labels(rng, extra_size, 8, 24));
  return contexts;
}

std::vector<std::size_t> sample_members(std::size_t n) {
  constexpr std::size_t kAll = 256;
  std::vector<std::size_t> picks;
  if (n <= kAll) {
    for (std::size_t i = 0; i < n; ++i) picks.push_back(i);
    return picks;
  }
  // For 1,000 labels the picks begin 0, 3, 7 and end at 999. Above 256 labels the step exceeds
  // one, so no index repeats.
  for (std::size_t i = 0; i < kAll; ++i) picks.push_back(i * (n - 1) / (kAll - 1));
  return picks;
}

}  // namespace conform
