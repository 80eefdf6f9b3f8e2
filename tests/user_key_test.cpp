// SPDX-License-Identifier: Apache-2.0
// ketvo_ibbe_provider_extract_user_key through the shared library: the size
// query, argument checks, the model's known answers, and x||d checked against
// gamma and H(label) recomputed here with OpenSSL alone.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ketvo_ibbe_provider.h"
#include "openssl_owners.h"
#include "test_support.h"

namespace {

using ketvo_test::Bytes;
using ketvo_test::bytes_of;
using ketvo_test::from_hex;
using ketvo_test::last_error;
using ketvo_test::new_provider;
using ketvo_test::Provider;
using ketvo_test::to_hex;

constexpr std::uint8_t kFill = 0xA5;
constexpr std::size_t kKeyLen = KETVO_IBBE_USER_KEY_LEN;
constexpr std::size_t kFrLen = 32;
constexpr char kModulusHex[] = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";
constexpr std::string_view kGammaTag = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/GAMMA/v27";
constexpr std::string_view kIdentityTag = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/H-ID/v27";

// ---------------------------------------------------------------------------
// An independent hash to Fr: RFC 9380 expand_message_xmd (SHA-256, 64 bytes)
// over OpenSSL's EVP digest and hash_to_field with L = 64 over BIGNUM. It
// shares no code with the library; the first test pins it to the Python
// model's values.
// ---------------------------------------------------------------------------

using ketvo_test::Bn;
using ketvo_test::BnCtx;

using Block = std::array<std::uint8_t, 32>;

Block sha256_of(std::initializer_list<std::basic_string_view<std::uint8_t>> pieces) {
  Block out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  for (auto piece : pieces) ok = ok && EVP_DigestUpdate(ctx, piece.data(), piece.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx, out.data(), &len) == 1 && len == out.size();
  EVP_MD_CTX_free(ctx);
  EXPECT_TRUE(ok) << "OpenSSL SHA-256 failed";
  return out;
}

std::basic_string_view<std::uint8_t> view(const Bytes& b) { return {b.data(), b.size()}; }
std::basic_string_view<std::uint8_t> view(const Block& b) { return {b.data(), b.size()}; }

std::array<std::uint8_t, 64> expand_message_xmd_64(const Bytes& msg, std::string_view dst) {
  Bytes dst_prime(dst.begin(), dst.end());
  dst_prime.push_back(static_cast<std::uint8_t>(dst.size()));
  const Bytes z_pad(64, 0x00);
  const Bytes len_and_zero = {0x00, 0x40, 0x00};
  const Block b0 = sha256_of({view(z_pad), view(msg), view(len_and_zero), view(dst_prime)});
  const Bytes one = {0x01};
  const Block b1 = sha256_of({view(b0), view(one), view(dst_prime)});
  Block chained;
  for (std::size_t i = 0; i < chained.size(); ++i) chained[i] = b0[i] ^ b1[i];
  const Bytes two = {0x02};
  const Block b2 = sha256_of({view(chained), view(two), view(dst_prime)});
  std::array<std::uint8_t, 64> out;
  std::copy(b1.begin(), b1.end(), out.begin());
  std::copy(b2.begin(), b2.end(), out.begin() + 32);
  return out;
}

Bn modulus() {
  BIGNUM* r = nullptr;
  EXPECT_EQ(BN_hex2bn(&r, kModulusHex), 64);
  return Bn(r);
}

Bn bn_of(const std::uint8_t* bytes, std::size_t len) {
  return Bn(BN_bin2bn(bytes, static_cast<int>(len), nullptr));
}

Bn hash_to_fr(const Bytes& msg, std::string_view tag) {
  const auto uniform = expand_message_xmd_64(msg, tag);
  const Bn v = bn_of(uniform.data(), uniform.size());
  const Bn r = modulus();
  Bn out(BN_new());
  const BnCtx ctx(BN_CTX_new());
  EXPECT_EQ(BN_nnmod(out.get(), v.get(), r.get(), ctx.get()), 1);
  return out;
}

// gamma_of is the master exponent of a seed: its hash under the GAMMA tag,
// with 0 replaced by 1.
Bn gamma_of(const Bytes& seed) {
  Bn gamma = hash_to_fr(seed, kGammaTag);
  if (BN_is_zero(gamma.get())) BN_one(gamma.get());
  return gamma;
}

std::string fr_hex(const BIGNUM* a) {
  std::array<std::uint8_t, kFrLen> out{};
  EXPECT_EQ(BN_bn2binpad(a, out.data(), out.size()), static_cast<int>(out.size()));
  return to_hex(out.data(), out.size());
}

// ---------------------------------------------------------------------------

Provider provider_from(const Bytes& seed, std::uint32_t max_labels = 8) {
  return new_provider(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()),
                      max_labels);
}

// extract returns the key of |label| in a buffer of exactly kKeyLen bytes, or
// an empty vector when the call fails.
Bytes extract(const ketvo_ibbe_provider* provider, const Bytes& label) {
  static const std::uint8_t kSomewhere = 0;
  Bytes key(kKeyLen, kFill);
  std::size_t len = key.size();
  const std::uint8_t* data = label.empty() ? &kSomewhere : label.data();
  if (ketvo_ibbe_provider_extract_user_key(provider, data, label.size(), key.data(), &len) != 0) {
    ADD_FAILURE() << "extraction failed: " << last_error();
    return {};
  }
  EXPECT_EQ(len, kKeyLen);
  return key;
}

// leave_error_text leaves a message that extraction never writes, so a call
// that must not write the error text can be seen not to.
void leave_error_text() {
  const std::uint8_t byte = 0;
  std::size_t len = 0;
  std::uint8_t digest[KETVO_IBBE_DIGEST_LEN];
  const Provider p = new_provider("error text", 1);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(ketvo_ibbe_provider_prepare_context(p.get(), &byte, 0, nullptr, &len, digest), -1);
  ASSERT_EQ(last_error(), "short labels blob");
}

const Bytes kSeed1 = bytes_of("kat-seed1");
const Bytes kSeed2 = bytes_of("kat-seed2");
const Bytes kSeedA = bytes_of("seed-a");
const Bytes kSeedB = bytes_of("seed-b");

// The values were printed by tests/vectors/ibbe_model.py (derive_gamma and
// identity_hash); "abc" is also the documented identity-hash example.
TEST(IndependentHashToFr, AgreesWithTheModel) {
  struct Row {
    Bytes seed;
    const char* gamma;
  };
  const Row rows[] = {
      {kSeed1, "0dc69bf5d54d3ba337829f5dd07480ea5b43e08106ad06a7a98d447de6570100"},
      {kSeed2, "0bcd809bf40387ebd276c44558388b315027b9381ba16350ab9f102561b16470"},
      {{0x01}, "3e6aef226dac35c4257874df1d6d8bd79536fc65b1c8d59a145f0739969f4adc"},
      {kSeedA, "21aa4c295c35700b7eeb2e68797d12c1ceed0d5c0aa0af45ed365a02d0e8b283"},
      {kSeedB, "6be594ee2ba5892751efb512e07eabcae416cc300d5c2b81850f1fb67ce2ed1e"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(to_hex(row.seed));
    EXPECT_EQ(fr_hex(gamma_of(row.seed).get()), row.gamma);
  }
  EXPECT_EQ(fr_hex(hash_to_fr(bytes_of("abc"), kIdentityTag).get()),
            "0585d135fb857ac6f258e33912fa623fbf2e3c477af241efd143675b3cedb087");
}

// Keys of the independent model: user_keys of tests/vectors/ibbe_kat.json
// (case named in each row) and, for the empty label, which no blob can hold,
// extract_user_key of ibbe_model.py.
TEST(UserKey, MatchesTheModelByteForByte) {
  struct Row {
    const char* source;
    const char* seed;
    const char* label;
    const char* key;
  };
  const Row rows[] = {
      {"three-labels", "6b61742d7365656431", "616c706861",
       "028ee3567fecd4ee2c01beabe2794c487d9bb7460f870e71ac2c6867aba5c684"
       "11a575a8ccd51b8c7da514943a22266c725552880e4015d03a4ef58cbe23cf15"},
      {"three-labels", "6b61742d7365656431", "62657461",
       "2e8e6394c01b4705d9eb724b6eddf7f2f2527233819b6cdd90827af38c2f302b"
       "2005c48ba75a051578a0b2886f7bf07f2d856296c45762051829e4edca6a3f3e"},
      {"single-label", "6b61742d7365656431", "616c696365",
       "4b2820d5914eab6b198d9a34915b55eadd8c5e7c4ea8642a627000c5813c6cd6"
       "5c9a47604e4f03db4c13e45853dc36b1cd20b8150db256842dfac47e349fc461"},
      {"two-labels", "6b61742d7365656432", "616c696365",
       "4b2820d5914eab6b198d9a34915b55eadd8c5e7c4ea8642a627000c5813c6cd6"
       "73ab7559cea03e205fa475ddc5112cdd7acf15ae2699bb281fb397c458d9ff48"},
      {"binary-labels", "6b61742d7365656433", "00",
       "31d3843dae4ab69f9f20513e933bc5ea9773631e15d2685498aceec7bf4d1881"
       "0a0bf85c0240caf8a548a4dc4a460b67f128585c0a449d068a20e696adae84e0"},
      {"binary-labels", "6b61742d7365656433", "ff00ff",
       "3969f683b7722f0c04796ba03f8ebd7e0a9323062cd4434509b194d1aad022a6"
       "60a659a75c31c1b5d2f9189a146be9b58d5c50a1d17bf51ba7f09889ee709cbe"},
      {"one-byte-master-seed", "01", "67616d6d61",
       "052f5fd17e654d61b3123aa7ff5e01dfc00fb5209c2f9254eaa2bc02949f827f"
       "1d6184b027e29e13b95b070f791be99d6847ff5c0addb7963ac67a6de67ac181"},
      {"ibbe_model.py", "736565642d61", "",
       "22bd32c6176ea0a07a0258fc61c4bdb0817b01451a537c2c1492332a0afc52bc"
       "5107a42f323b4f42d5241c219246e543931be2441db7e7a810628decf80336cf"},
      {"ibbe_model.py", "736565642d62", "",
       "22bd32c6176ea0a07a0258fc61c4bdb0817b01451a537c2c1492332a0afc52bc"
       "04aae498ad9362883eae1b6ef0515c07bc4be65ad5d8d39255a026905e25e236"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.source) + ", label " + row.label);
    const Provider p = provider_from(from_hex(row.seed));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(to_hex(extract(p.get(), from_hex(row.label))), row.key);
  }
}

// For every key: x is H(label), both halves are reduced, and d inverts
// gamma + x, with gamma and H recomputed by the code above.
TEST(UserKey, DInvertsGammaPlusX) {
  const Bytes seeds[] = {kSeed1, kSeedA, {0x01}, Bytes(5000, 0x5c)};
  const Bytes labels[] = {{}, bytes_of("alice"), {0x00}, {0xff, 0x00, 0xff}, Bytes(65535, 0x61)};
  const Bn r = modulus();
  const BnCtx ctx(BN_CTX_new());
  for (const Bytes& seed : seeds) {
    const Provider p = provider_from(seed);
    ASSERT_NE(p, nullptr);
    const Bn gamma = gamma_of(seed);
    for (const Bytes& label : labels) {
      SCOPED_TRACE("seed of " + std::to_string(seed.size()) + " bytes, label of " +
                   std::to_string(label.size()) + " bytes");
      const Bytes key = extract(p.get(), label);
      ASSERT_EQ(key.size(), kKeyLen);
      const Bn x = bn_of(key.data(), kFrLen);
      const Bn d = bn_of(key.data() + kFrLen, kFrLen);
      EXPECT_EQ(BN_cmp(x.get(), hash_to_fr(label, kIdentityTag).get()), 0);
      EXPECT_LT(BN_cmp(x.get(), r.get()), 0);
      EXPECT_FALSE(BN_is_zero(d.get()));
      EXPECT_LT(BN_cmp(d.get(), r.get()), 0);
      const Bn sum(BN_new());
      const Bn product(BN_new());
      ASSERT_EQ(BN_mod_add(sum.get(), gamma.get(), x.get(), r.get(), ctx.get()), 1);
      ASSERT_EQ(BN_mod_mul(product.get(), sum.get(), d.get(), r.get(), ctx.get()), 1);
      EXPECT_TRUE(BN_is_one(product.get())) << "(gamma + x) * d = " << fr_hex(product.get());
    }
  }
}

// x depends on the label alone, d on the master seed too; the label bound
// plays no part, and a handle always gives the same key.
TEST(UserKey, XIsSharedAcrossSeedsAndDIsNot) {
  const Provider a = provider_from(kSeedA, 1);
  const Provider a_again = provider_from(kSeedA, 4000000000u);
  const Provider b = provider_from(kSeedB, 1);
  ASSERT_TRUE(a && a_again && b);
  for (const Bytes& label : {Bytes{}, bytes_of("alice"), Bytes(65535, 0x00)}) {
    SCOPED_TRACE(label.size());
    const Bytes key_a = extract(a.get(), label);
    ASSERT_EQ(key_a.size(), kKeyLen);
    EXPECT_EQ(extract(a.get(), label), key_a);
    EXPECT_EQ(extract(a_again.get(), label), key_a);
    const Bytes key_b = extract(b.get(), label);
    ASSERT_EQ(key_b.size(), kKeyLen);
    EXPECT_TRUE(std::equal(key_a.begin(), key_a.begin() + kFrLen, key_b.begin()));
    EXPECT_FALSE(std::equal(key_a.begin() + kFrLen, key_a.end(), key_b.begin() + kFrLen));
  }
}

class UserKeyBuffers : public ::testing::Test {
 protected:
  Provider provider_ = provider_from(kSeed1);
  const Bytes label_ = bytes_of("alpha");
  // The three-labels key of "alpha" from the model.
  const Bytes expected_ = from_hex(
      "028ee3567fecd4ee2c01beabe2794c487d9bb7460f870e71ac2c6867aba5c684"
      "11a575a8ccd51b8c7da514943a22266c725552880e4015d03a4ef58cbe23cf15");
};

TEST_F(UserKeyBuffers, SizeQueryReports64WhateverTheLengthHeld) {
  for (const std::size_t held : {std::size_t{0}, std::size_t{63}, std::size_t{64},
                                 std::numeric_limits<std::size_t>::max()}) {
    SCOPED_TRACE(held);
    leave_error_text();
    std::size_t len = held;
    EXPECT_EQ(ketvo_ibbe_provider_extract_user_key(provider_.get(), label_.data(), label_.size(),
                                                   nullptr, &len),
              1);
    EXPECT_EQ(len, kKeyLen);
    EXPECT_EQ(last_error(), "short labels blob") << "a size query wrote the error text";
  }
}

// A short buffer is refused without a message and left alone; 64 bytes or
// more get the key in the first 64 and nothing past it.
TEST_F(UserKeyBuffers, CapacityDecidesBetweenKeyAndRefusal) {
  struct Row {
    std::size_t capacity;
    std::int32_t status;
  };
  for (const Row& row : {Row{1, -1}, Row{63, -1}, Row{64, 0}, Row{100, 0}}) {
    SCOPED_TRACE(row.capacity);
    leave_error_text();
    Bytes out(row.capacity, kFill);
    std::size_t len = out.size();
    EXPECT_EQ(ketvo_ibbe_provider_extract_user_key(provider_.get(), label_.data(), label_.size(),
                                                   out.data(), &len),
              row.status);
    EXPECT_EQ(len, kKeyLen);
    EXPECT_EQ(last_error(), "short labels blob") << "the error text changed";
    if (row.status == 0) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + kKeyLen), expected_);
      EXPECT_EQ(Bytes(out.begin() + kKeyLen, out.end()), Bytes(row.capacity - kKeyLen, kFill));
    } else {
      EXPECT_EQ(out, Bytes(row.capacity, kFill));
    }
  }
}

// A null required pointer is refused first, whatever else the call holds.
TEST_F(UserKeyBuffers, NullRequiredPointersAreInvalidArgs) {
  struct Row {
    const char* name;
    bool provider, label;
    std::size_t label_len;
    bool out_key, out_len;
  };
  const Row rows[] = {
      {"null provider", false, true, 5, true, true},
      {"null label, length 0", true, false, 0, true, true},
      {"null label, length 5", true, false, 5, true, true},
      {"null label, size query", true, false, 0, false, true},
      {"null out_key_len", true, true, 5, true, false},
      {"null out_key_len, null out_key", true, true, 5, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    leave_error_text();
    Bytes out(kKeyLen, kFill);
    std::size_t len = out.size();
    EXPECT_EQ(ketvo_ibbe_provider_extract_user_key(
                  row.provider ? provider_.get() : nullptr, row.label ? label_.data() : nullptr,
                  row.label_len, row.out_key ? out.data() : nullptr, row.out_len ? &len : nullptr),
              -1);
    EXPECT_EQ(last_error(), "invalid args");
    EXPECT_EQ(len, kKeyLen);
    EXPECT_EQ(out, Bytes(kKeyLen, kFill));
  }
}

}  // namespace
