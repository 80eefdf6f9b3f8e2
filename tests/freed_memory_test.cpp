// SPDX-License-Identifier: Apache-2.0
// What a host's heap holds after the library is done with it. Every block the
// library and OpenSSL give back during one whole broadcast (handle, user key,
// context, encapsulation, decapsulation, release) is copied just before it is
// freed, and none of them may hold a secret: gamma in either form, the user
// key's d and gamma + x behind it, k, the encapsulation seed or the master
// seed. The binary brings its own main(), since OpenSSL takes the watching
// allocator only before its first allocation.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "broadcast_calls.h"
#include "failing_heap.h"
#include "ketvo_ibbe_provider.h"
#include "provider_handle.h"
#include "scalar_field.h"
#include "test_support.h"

namespace {

using ketvo_test::Bytes;
using ketvo_test::bytes_of;

constexpr std::string_view kMasterSeed = "freed memory test master seed, 40 bytes.";
// Long enough that a match cannot be chance, and unlike anything else here.
constexpr std::string_view kEncapSeed = "encapsulation seed that must not outlive its call";
constexpr std::string_view kMember = "bob";

struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

std::vector<Bytes>* g_released = nullptr;

void keep_released(const unsigned char* bytes, std::size_t size) {
  g_released->emplace_back(bytes, bytes + size);
}

// A number as it may lie in memory: OpenSSL's words (little-endian on the
// machines this runs on) and the big-endian bytes of the ABI.
struct Secret {
  std::string name;
  Bytes bytes;
};

void add_number(std::vector<Secret>& out, const std::string& name, const BIGNUM* n) {
  Bytes little(ketvo::kFrBytes);
  Bytes big(ketvo::kFrBytes);
  ASSERT_EQ(BN_bn2lebinpad(n, little.data(), static_cast<int>(little.size())), 32);
  ASSERT_EQ(BN_bn2binpad(n, big.data(), static_cast<int>(big.size())), 32);
  out.push_back({name + " (little-endian words)", little});
  out.push_back({name + " (big-endian)", big});
}

void add_big_endian(std::vector<Secret>& out, const std::string& name, const Bytes& big) {
  Bn n(BN_bin2bn(big.data(), static_cast<int>(big.size()), nullptr));
  ASSERT_NE(n, nullptr);
  add_number(out, name, n.get());
}

bool holds(const Bytes& block, const Bytes& pattern) {
  return std::search(block.begin(), block.end(), pattern.begin(), pattern.end()) != block.end();
}

TEST(FreedMemory, HoldsNoSecretAfterAFullBroadcast) {
  std::vector<Bytes> released;
  g_released = &released;
  ketvo_test::watch_released_blocks(keep_released);

  ketvo_ibbe_provider* provider = nullptr;
  ASSERT_EQ(ketvo_ibbe_provider_new(reinterpret_cast<const std::uint8_t*>(kMasterSeed.data()),
                                    kMasterSeed.size(), 8, &provider),
            0);
  const Bytes member = bytes_of(kMember);
  const Bytes key = ketvo_test::extract_key(provider, member);
  const Bytes blob = ketvo_test::make_blob({"alice", "bob", "carol"});
  Bytes copy(blob.size());
  std::size_t copy_len = copy.size();
  Bytes digest(KETVO_IBBE_DIGEST_LEN);
  ASSERT_EQ(ketvo_ibbe_provider_prepare_context(provider, blob.data(), blob.size(), copy.data(),
                                                &copy_len, digest.data()),
            0);
  const ketvo_test::CallResult sent = ketvo_test::encapsulate(provider, copy, bytes_of(kEncapSeed));
  ASSERT_EQ(sent.status, 0);
  const ketvo_test::CallResult received =
      ketvo_test::decapsulate(provider, member, key, copy, sent.first);
  ASSERT_EQ(received.status, 0);
  ASSERT_EQ(received.first, sent.second);

  // The handle's own gamma, as a value and as held, read before it goes;
  // reading allocates nothing. They become secrets to look for (through
  // OpenSSL's numbers, which allocate) once the watch is over.
  Bytes gamma(ketvo::kFrBytes);
  ASSERT_EQ(ketvo::bn_to_32(provider->gamma,
                            std::span<std::uint8_t, ketvo::kFrBytes>(gamma.data(), gamma.size())),
            0);
  const ketvo::FrLimbs& held = provider->gamma.held();
  const auto* held_bytes = reinterpret_cast<const std::uint8_t*>(held.data());
  const Bytes gamma_held(std::make_reverse_iterator(held_bytes + sizeof(held)),
                         std::make_reverse_iterator(held_bytes));
  // The scan itself must see a block that holds a secret: one is made here,
  // holding gamma as OpenSSL's words would.
  const Bytes gamma_little(gamma.rbegin(), gamma.rend());
  auto* control = static_cast<std::uint8_t*>(OPENSSL_malloc(ketvo::kFrBytes));
  ASSERT_NE(control, nullptr);
  std::memcpy(control, gamma_little.data(), ketvo::kFrBytes);
  OPENSSL_free(control);
  ketvo_ibbe_provider_free(provider);
  ketvo_test::watch_released_blocks(nullptr);
  g_released = nullptr;
  std::vector<Secret> secrets;
  add_big_endian(secrets, "gamma", gamma);  // first: the control holds it
  add_big_endian(secrets, "gamma as held", gamma_held);

  ASSERT_EQ(key.size(), KETVO_IBBE_USER_KEY_LEN);
  const Bytes x(key.begin(), key.begin() + ketvo::kFrBytes);
  const Bytes d(key.begin() + ketvo::kFrBytes, key.end());
  add_big_endian(secrets, "d", d);
  add_big_endian(secrets, "k", sent.second);
  {
    // gamma + x, the number d is the inverse of.
    Bn gamma(BN_lebin2bn(secrets.front().bytes.data(), 32, nullptr));
    Bn x_n(BN_bin2bn(x.data(), 32, nullptr));
    BIGNUM* r = nullptr;
    ASSERT_EQ(BN_hex2bn(&r, ketvo::kModulusHex), 64);
    const Bn r_owned(r);
    const std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    Bn sum(BN_new());
    ASSERT_TRUE(gamma && x_n && ctx && sum);
    ASSERT_EQ(BN_mod_add(sum.get(), gamma.get(), x_n.get(), r, ctx.get()), 1);
    add_number(secrets, "gamma + x", sum.get());
  }
  secrets.push_back({"the encapsulation seed", bytes_of(kEncapSeed)});
  secrets.push_back({"the master seed", bytes_of(kMasterSeed)});

  ASSERT_GT(released.size(), 10U) << "the scan saw hardly any blocks";
  std::size_t control_found = 0;
  for (const Secret& secret : secrets) {
    std::size_t found = 0;
    for (const Bytes& block : released) found += holds(block, secret.bytes) ? 1 : 0;
    if (&secret == &secrets.front()) {
      control_found = found;
      found -= std::min<std::size_t>(found, 1);  // the control block
    }
    EXPECT_EQ(found, 0U) << secret.name << " in " << found << " of " << released.size()
                         << " freed blocks";
  }
  EXPECT_EQ(control_found, 1U) << "the scan missed the control block";
}

}  // namespace
