// SPDX-License-Identifier: Apache-2.0
// fuzz_broadcast_road: one whole broadcast with fuzz-chosen inputs. Input,
// each field a one-byte length and that many bytes: master seed, encapsulation
// seed, an outsider label, then labels until the input ends.
//
// The labels are made a valid context here (empty ones dropped, duplicates
// merged, canonical order, at most kMaxLabels), encoded, prepared with
// max_labels equal to their count, and every member's key extracted. Then:
//  - preparation accepts the blob and returns it unchanged, and refuses it
//    with "too many labels" on a handle whose bound is one lower;
//  - encapsulation on the prepared copy succeeds, with c1 never zero;
//  - every member decapsulates exactly the encapsulated secret;
//  - the outsider, when not a member, is refused with "pivot not authorized
//    in context" (its key is genuine, so only membership can fail it).
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "fuzz_support.h"

namespace {

using fuzz::Bytes;

constexpr std::size_t kMaxLabels = 64;

struct Road {
  Bytes master_seed;
  Bytes encap_seed;
  Bytes outsider;
  std::vector<Bytes> labels;  // canonical order, distinct, none empty
};

Road read_road(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  Road road;
  road.master_seed = in.short_field();
  road.encap_seed = in.short_field();
  road.outsider = in.short_field();
  // A set of byte vectors is sorted as unsigned bytes, a proper prefix first:
  // the blob's canonical order.
  std::set<Bytes> labels;
  while (!in.empty() && labels.size() < kMaxLabels) {
    Bytes label = in.short_field();
    if (!label.empty()) labels.insert(std::move(label));
  }
  road.labels.assign(labels.begin(), labels.end());
  return road;
}

Bytes extract_key(const ketvo_ibbe_provider* provider, const Bytes& label) {
  Bytes key(KETVO_IBBE_USER_KEY_LEN);
  std::size_t key_len = key.size();
  FUZZ_REQUIRE(ketvo_ibbe_provider_extract_user_key(provider, fuzz::non_null_data(label),
                                                    label.size(), key.data(), &key_len) == 0);
  FUZZ_REQUIRE(key_len == KETVO_IBBE_USER_KEY_LEN);
  return key;
}

Bytes prepare(const ketvo_ibbe_provider* provider, const Bytes& blob) {
  Bytes copy(blob.size());
  std::size_t copy_len = copy.size();
  std::uint8_t digest[KETVO_IBBE_DIGEST_LEN];
  FUZZ_REQUIRE(ketvo_ibbe_provider_prepare_context(provider, blob.data(), blob.size(), copy.data(),
                                                   &copy_len, digest) == 0);
  FUZZ_REQUIRE(copy_len == blob.size() && copy == blob);
  return copy;
}

void check_bound_is_enforced(const Road& road, const Bytes& blob) {
  fuzz::Provider tight = fuzz::new_provider(road.master_seed, road.labels.size() - 1);
  std::size_t copy_len = 0;
  std::uint8_t digest[KETVO_IBBE_DIGEST_LEN];
  FUZZ_REQUIRE(ketvo_ibbe_provider_prepare_context(tight.get(), blob.data(), blob.size(), nullptr,
                                                   &copy_len, digest) == -1);
  FUZZ_REQUIRE(fuzz::error_text() == "too many labels");
}

int32_t decapsulate(const ketvo_ibbe_provider* provider, const Bytes& label, const Bytes& key,
                    const Bytes& blob, const Bytes& header, Bytes* out_secret) {
  out_secret->assign(KETVO_IBBE_SECRET_LEN, 0);
  std::size_t secret_len = out_secret->size();
  const int32_t status = ketvo_ibbe_provider_decapsulate_label(
      provider, fuzz::non_null_data(label), label.size(), key.data(), key.size(), blob.data(),
      blob.size(), header.data(), header.size(), out_secret->data(), &secret_len);
  if (status == 0) FUZZ_REQUIRE(secret_len == KETVO_IBBE_SECRET_LEN);
  return status;
}

bool is_member(const Road& road, const Bytes& label) {
  for (const Bytes& member : road.labels) {
    if (member == label) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Road road = read_road(data, size);
  const Bytes blob = fuzz::encode_blob(road.labels);
  fuzz::Provider provider = fuzz::new_provider(road.master_seed, road.labels.size());
  if (!provider) return 0;  // an empty master seed, refused as it must be
  if (road.labels.empty()) {
    std::size_t copy_len = 0;
    std::uint8_t digest[KETVO_IBBE_DIGEST_LEN];
    FUZZ_REQUIRE(ketvo_ibbe_provider_prepare_context(provider.get(), blob.data(), blob.size(),
                                                     nullptr, &copy_len, digest) == -1);
    FUZZ_REQUIRE(fuzz::error_text() == "empty context");
    return 0;
  }
  check_bound_is_enforced(road, blob);

  std::vector<Bytes> keys;
  keys.reserve(road.labels.size());
  for (const Bytes& label : road.labels) keys.push_back(extract_key(provider.get(), label));

  const Bytes context = prepare(provider.get(), blob);
  Bytes header(KETVO_IBBE_HEADER_LEN);
  Bytes secret(KETVO_IBBE_SECRET_LEN);
  std::size_t header_len = header.size();
  std::size_t secret_len = secret.size();
  FUZZ_REQUIRE(ketvo_ibbe_provider_encapsulate_seeded(
                   provider.get(), context.data(), context.size(),
                   fuzz::non_null_data(road.encap_seed), road.encap_seed.size(), header.data(),
                   &header_len, secret.data(), &secret_len) == 0);
  FUZZ_REQUIRE(header_len == KETVO_IBBE_HEADER_LEN && secret_len == KETVO_IBBE_SECRET_LEN);
  static const std::uint8_t kZeroHalf[32] = {};
  FUZZ_REQUIRE(std::memcmp(header.data(), kZeroHalf, sizeof kZeroHalf) != 0);

  Bytes recovered;
  for (std::size_t i = 0; i < road.labels.size(); ++i) {
    FUZZ_REQUIRE(
        decapsulate(provider.get(), road.labels[i], keys[i], context, header, &recovered) == 0);
    FUZZ_REQUIRE(recovered == secret);
  }

  if (!is_member(road, road.outsider)) {
    const Bytes key = extract_key(provider.get(), road.outsider);
    FUZZ_REQUIRE(decapsulate(provider.get(), road.outsider, key, context, header, &recovered) ==
                 -1);
    FUZZ_REQUIRE(fuzz::error_text() == "pivot not authorized in context");
  }
  return 0;
}
