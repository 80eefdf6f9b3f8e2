// SPDX-License-Identifier: Apache-2.0
// What a host's heap holds after the library is done with it. Every block the
// library and OpenSSL give back during one whole broadcast (handle, user key,
// context, encapsulation, decapsulation, release) is copied just before it is
// freed, and none of them may hold part of a secret: gamma and d in both
// forms, gamma + x, k, the seeds, their negations, or the expansion blocks
// that gamma and k come from (see broadcast_secrets.h). The binary brings its
// own main(), since OpenSSL takes the watching allocator only before its
// first allocation.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "broadcast_calls.h"
#include "broadcast_secrets.h"
#include "failing_heap.h"
#include "ketvo_ibbe_provider.h"
#include "test_support.h"

namespace {

using ketvo_test::Bytes;
using ketvo_test::bytes_of;

const ketvo_test::BroadcastInputs kBroadcast = {
    bytes_of("freed memory test master seed, 40 bytes."), bytes_of("bob"),
    ketvo_test::make_blob({"alice", "bob", "carol"}),
    // Long enough that a match cannot be chance, and unlike anything else here.
    bytes_of("encapsulation seed that must not outlive its call")};

std::vector<Bytes>* g_released = nullptr;

void keep_released(const unsigned char* bytes, std::size_t size) {
  g_released->emplace_back(bytes, bytes + size);
}

TEST(FreedMemory, HoldsNoSecretAfterAFullBroadcast) {
  const std::vector<ketvo_test::SecretForm> secrets = ketvo_test::secret_forms(kBroadcast);
  const ketvo_test::BroadcastValues values = ketvo_test::broadcast_values(kBroadcast);
  std::vector<Bytes> released;
  g_released = &released;
  ketvo_test::watch_released_blocks(keep_released);

  ketvo_ibbe_provider* provider = nullptr;
  ASSERT_EQ(ketvo_ibbe_provider_new(kBroadcast.master_seed.data(), kBroadcast.master_seed.size(), 8,
                                    &provider),
            0);
  const Bytes key = ketvo_test::extract_key(provider, kBroadcast.member);
  Bytes copy(kBroadcast.blob.size());
  std::size_t copy_len = copy.size();
  Bytes digest(KETVO_IBBE_DIGEST_LEN);
  ASSERT_EQ(
      ketvo_ibbe_provider_prepare_context(provider, kBroadcast.blob.data(), kBroadcast.blob.size(),
                                          copy.data(), &copy_len, digest.data()),
      0);
  const ketvo_test::CallResult sent =
      ketvo_test::encapsulate(provider, copy, kBroadcast.encap_seed);
  ASSERT_EQ(sent.status, 0);
  const ketvo_test::CallResult received =
      ketvo_test::decapsulate(provider, kBroadcast.member, key, copy, sent.first);
  ASSERT_EQ(received.status, 0);
  ASSERT_EQ(received.first, sent.second);
  // The scan itself must see a block that holds a secret: one is made here.
  const ketvo_test::SecretForm& control = secrets.front();
  auto* block = static_cast<std::uint8_t*>(OPENSSL_malloc(control.bytes.size()));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, control.bytes.data(), control.bytes.size());
  OPENSSL_free(block);
  ketvo_ibbe_provider_free(provider);
  ketvo_test::watch_released_blocks(nullptr);
  g_released = nullptr;

  // The values scanned for are this broadcast's own.
  Bytes x_d = values.x;
  x_d.insert(x_d.end(), values.d.begin(), values.d.end());
  ASSERT_EQ(key, x_d);
  ASSERT_EQ(sent.second, values.k);

  // Among them the library's own: the handle's record, the encapsulation
  // input and the parser's arrays (two for each of the three blobs read),
  // and the control.
  ASSERT_GE(released.size(), 5U) << "the scan saw hardly any blocks";
  std::vector<std::size_t> blocks_holding(secrets.size(), 0);
  for (const Bytes& b : released) {
    for (const ketvo_test::Residue& r : ketvo_test::find_residues(b, secrets)) {
      const auto it =
          std::find_if(secrets.begin(), secrets.end(),
                       [&](const ketvo_test::SecretForm& f) { return f.name == r.form; });
      ++blocks_holding[static_cast<std::size_t>(it - secrets.begin())];
    }
  }
  EXPECT_EQ(blocks_holding.front(), 1U) << "the scan missed the control block";
  blocks_holding.front() -= std::min<std::size_t>(blocks_holding.front(), 1);
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    EXPECT_EQ(blocks_holding[i], 0U) << secrets[i].name << " in " << blocks_holding[i] << " of "
                                     << released.size() << " freed blocks";
  }
}

}  // namespace
