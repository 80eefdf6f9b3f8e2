// SPDX-License-Identifier: Apache-2.0
// The RFC 9380 expander and hash_to_fr against answers from outside this
// library: the published SHA-256 expand_message_xmd vectors (RFC 9380,
// appendix K.1) and values computed with the independent Python model
// (tests/vectors/ibbe_model.py), pasted here as literals. ctest runs the
// whole file once on each SHA-256 path and field product.
#include "hash_to_field.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "broadcast_secrets.h"
#include "context_digest.h"
#include "contract.h"
#include "scalar_field.h"
#include "test_support.h"

namespace {

using ketvo::ByteView;
using ketvo_test::Bytes;
using ketvo_test::bytes_of;
using ketvo_test::from_hex;
using ketvo_test::to_hex;

ByteView view_of(const char* text) {
  return {reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)};
}

ByteView view_of(const std::string& text) { return view_of(text.c_str()); }

ByteView view_of(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

std::string fr_hex(const ketvo::Fr& a) {
  std::array<std::uint8_t, 32> out{};
  ketvo::bn_to_32(a, out);
  return to_hex(out.data(), out.size());
}

// The library's expand_message_xmd, of a message in one piece.
std::string expand_hex(ByteView msg, ByteView dst) {
  std::array<std::uint8_t, ketvo::kUniformBytes> uniform{};
  ketvo::expand_message_xmd({}, msg, dst, uniform);
  return to_hex(uniform.data(), uniform.size());
}

// expand_message_xmd at any output length the construction allows (1 to
// 8160 bytes), on the library's Expander, which hashing runs at 64 bytes
// only: the published vectors are for other lengths, and they reach the
// Expander's chain of digests past b_2.
Bytes expand_any(ByteView msg, ByteView dst, std::size_t len_in_bytes) {
  const std::size_t ell = (len_in_bytes + ketvo::kExpandBlockBytes - 1) / ketvo::kExpandBlockBytes;
  Bytes out(ell * ketvo::kExpandBlockBytes);
  ketvo::Expander expander(dst.data, dst.len, len_in_bytes);
  std::uint8_t* const blocks = out.data();
  expander.expand(&msg, &blocks, 1);
  out.resize(len_in_bytes);
  return out;
}

// --- RFC 9380, appendix K.1: expand_message_xmd with SHA-256 -------------

struct K1Case {
  const char* msg;
  std::size_t len_in_bytes;
  const char* uniform_bytes;
};

constexpr char kK1Dst[] = "QUUX-V01-CS02-with-expander-SHA256-128";
constexpr K1Case kK1Cases[] = {
    {"", 32, "68a985b87eb6b46952128911f2a4412bbc302a9d759667f87f7a21d803f07235"},
    {"abc", 32, "d8ccab23b5985ccea865c6c97b6e5b8350e794e603b4b97902f53a8a0d605615"},
    {"abcdef0123456789", 32, "eff31487c770a893cfb36f912fbfcbff40d5661771ca4b2cb4eafe524333f5c1"},
    {"q128_"
     "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"
     "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq",
     32, "b23a1d2b4d97b2ef7785562a7e8bac7eed54ed6e97e29aa51bfe3f12ddad1ff9"},
    {"a512_"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     32, "4623227bcc01293b8c130bf771da8c298dede7383243dc0993d2d94823958c4c"},
    {"", 128,
     "af84c27ccfd45d41914fdff5df25293e221afc53d8ad2ac06d5e3e29485dadbee0d121587713a3e0dd4d5e69e93eb"
     "7cd4f5df4cd103e188cf60cb02edc3edf18eda8576c412b18ffb658e3dd6ec849469b979d444cf7b26911a08e63cf"
     "31f9dcc541708d3491184472c2c29bb749d4286b004ceb5ee6b9a7fa5b646c993f0ced"},
    {"abc", 128,
     "abba86a6129e366fc877aab32fc4ffc70120d8996c88aee2fe4b32d6c7b6437a647e6c3163d40b76a73cf6a5674ef"
     "1d890f95b664ee0afa5359a5c4e07985635bbecbac65d747d3d2da7ec2b8221b17b0ca9dc8a1ac1c07ea6a1e60583"
     "e2cb00058e77b7b72a298425cd1b941ad4ec65e8afc50303a22c0f99b0509b4c895f40"},
    {"abcdef0123456789", 128,
     "ef904a29bffc4cf9ee82832451c946ac3c8f8058ae97d8d629831a74c6572bd9ebd0df635cd1f208e2038e760c499"
     "4984ce73f0d55ea9f22af83ba4734569d4bc95e18350f740c07eef653cbb9f87910d833751825f0ebefa1abe5420b"
     "b52be14cf489b37fe1a72f7de2d10be453b2c9d9eb20c7e3f6edc5a60629178d9478df"},
    {"q128_"
     "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"
     "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq",
     128,
     "80be107d0884f0d881bb460322f0443d38bd222db8bd0b0a5312a6fedb49c1bbd88fd75d8b9a09486c60123dfa1d7"
     "3c1cc3169761b17476d3c6b7cbbd727acd0e2c942f4dd96ae3da5de368d26b32286e32de7e5a8cb2949f866a0b80c"
     "58116b29fa7fabb3ea7d520ee603e0c25bcaf0b9a5e92ec6a1fe4e0391d1cdbce8c68a"},
    {"a512_"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     128,
     "546aff5444b5b79aa6148bd81728704c32decb73a3ba76e9e75885cad9def1d06d6792f8a7d12794e90efed817d96"
     "920d728896a4510864370c207f99bd4a608ea121700ef01ed879745ee3e4ceef777eda6d9e5e38b90c86ea6fb0b36"
     "504ba4a45d22e86f6db5dd43d98a294bebb9125d5b794e9d2a81181066eb954966a487"},
};

TEST(ExpandMessageXmdTest, ReproducesPublishedSha256Vectors) {
  for (const K1Case& c : kK1Cases) {
    SCOPED_TRACE(std::string(c.msg).substr(0, 16) + " / " + std::to_string(c.len_in_bytes));
    EXPECT_EQ(to_hex(expand_any(view_of(c.msg), view_of(kK1Dst), c.len_in_bytes)), c.uniform_bytes);
  }
}

// --- Outputs of 256 bytes and more -----------------------------------------

// Rows computed with the independent model (tests/vectors/ibbe_model.py,
// expand_message_xmd under the H-ID tag), each as the SHA-256 of the whole
// output and its last 32 bytes. From 256 bytes on, the output length no
// longer fits the low byte of I2OSP(len_in_bytes, 2), and 8160 bytes
// (ell = 255) is the most the construction gives.
struct LongOutputCase {
  const char* msg;
  std::size_t len_in_bytes;
  const char* sha256_of_output;
  const char* last_32_bytes;
};

constexpr LongOutputCase kLongOutputCases[] = {
    {"abc", 256, "5d104d56d032c0a20df6b4bb8c2d0cfddc24daede5243903c4b07f3f82e1956b",
     "c5f3b40c7be816a42dc0e68dd73c00d13621fece975d604ee471d0653b9b7105"},
    {"abc", 257, "a02b9649845d959874ecf68f2daadb7d4b49920d7049726613a4da36e63d240c",
     "986f89b281121b528650e436741a305468e3bf30f475f43541749a205f8ad358"},
    {"", 300, "d2b846bbb544da1828466d4f45b4d4d22ce17e5c9d33f36cdbad70fd4041dbf3",
     "29cd7a9c605be8a5d0eddd5d1200126b0d19c30fae132d4e4f26b9cc19b391f2"},
    {"abc", 8160, "aded8816d117dcda9b8548cebdfa5b6859d033949703217b974fa67b9432bfcd",
     "3d0c9cc3bc6f8dfafc9d98abe2463bc7d92164fa3b27b3c2ce9c00089cf3c140"},
};

TEST(ExpandMessageXmdTest, LongOutputsMatchTheModel) {
  for (const LongOutputCase& c : kLongOutputCases) {
    SCOPED_TRACE(c.len_in_bytes);
    const Bytes out = expand_any(view_of(c.msg), view_of(ketvo::kIdentityTag), c.len_in_bytes);
    std::array<std::uint8_t, 32> digest{};
    SHA256(out.data(), out.size(), digest.data());
    EXPECT_EQ(to_hex(digest.data(), digest.size()), c.sha256_of_output);
    EXPECT_EQ(to_hex(out.data() + out.size() - 32, 32), c.last_32_bytes);
  }
}

// An empty tag needs no bytes behind its pointer: a null one, as an empty
// std::string_view may hand over, is never passed to memcpy (UBSan reports
// that) and gives the model's value for the empty tag.
TEST(ExpandMessageXmdTest, EmptyTagMayBeNull) {
  EXPECT_EQ(expand_hex(view_of("abc"), {}),
            "27198590a76dae50e0a71ee9bc2b6d79b8f852679a662976e7136bb3ffc54548"
            "26ecfcd3f4970251e09ebd3307e9599425bec18d6d5c339e2edebde12b905195");
  EXPECT_EQ(to_hex(expand_any({}, {}, 64)),
            "3c88d92df147540840683aac0dc4d474f2935ba8e50ffe25fc1eddf35d23646c"
            "c3ff87253149a783fcd9a0b8fef09cb5fde7f75b141cc0249d5eaeeff19205cb");
}

// --- Known answers of the scheme's hashing ---------------------------------

// A 255-byte tag, the longest the expander accepts, so its DST_prime ends
// in the length byte 0xff.
std::string longest_tag() {
  std::string tag(ketvo::kMaxTagBytes, '\0');
  for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<char>('a' + i % 26);
  return tag;
}

// 1 MiB, far beyond any fixed buffer, with a period (251) that does not line
// up with the 64-byte SHA-256 block.
Bytes one_mebibyte_message() {
  Bytes msg(std::size_t{1} << 20);
  for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i % 251);
  return msg;
}

struct HashCase {
  const char* name;
  Bytes msg;
  std::string tag;
  const char* uniform;  // the 64 bytes that expand_message_xmd gives
  const char* fr;       // hash_to_fr, as a 32-byte big-endian element
};

std::vector<HashCase> hash_cases() {
  return {
      // Stated for the library's H-ID tag; the model agrees.
      {"abc under H-ID", bytes_of("abc"), ketvo::kIdentityTag,
       "e85b507fba408544a8577bc47d2d5ddd73e88be370e1541fc46accda4e809537"
       "5ac1eca90f7bd3618d5b7bf3f7c5bdbbbf661618613d26c0cb1033f360a87111",
       "0585d135fb857ac6f258e33912fa623fbf2e3c477af241efd143675b3cedb087"},
      // b_0 then covers only Z_pad, 0x00 0x40, 0x00 and DST_prime.
      {"empty message under H-ID", Bytes{}, ketvo::kIdentityTag,
       "a8add64b5ca748d95b777b1781c3909c970151d3e1cc0946fafecea7bd71d422"
       "9f9e0e2e32d51d4e8b2b20a426a94d3db87e57834d6d5eaa56124fd1a87d95f8",
       "22bd32c6176ea0a07a0258fc61c4bdb0817b01451a537c2c1492332a0afc52bc"},
      {"1 MiB message under H-ID", one_mebibyte_message(), ketvo::kIdentityTag,
       "733bfb480c92e2ab5d662645c5a45a735e33defa933e57e0a66c6cfd16b51bd8"
       "1906bb69da5c95c87d6b5c9021cd65d3bc274637126d8b1eca78df7fbdb2ca3a",
       "6f907dd0577fc1df5481c665bdfb47e442cf2f758a1e799156352e32e2e7bd56"},
      {"abc under a 255-byte tag", bytes_of("abc"), longest_tag(),
       "a090a95e6377bd9d079bf61b3102c8c42f0998603219d258c94309c97d1f63c4"
       "23e5e8842049398620a9f45baa8af18676355985b882f5c5947ceb0d425561f6",
       "6f1727aad1745db5f3690a30b1d00ace1748255029e49604b37f76893a9cbdf7"},
  };
}

class HashToFieldTest : public ::testing::Test {};

TEST_F(HashToFieldTest, MatchesIndependentAnswers) {
  for (const HashCase& c : hash_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expand_hex(view_of(c.msg), view_of(c.tag)), c.uniform);

    ketvo::Fr fr;
    ketvo::hash_to_fr(c.msg.data(), c.msg.size(), c.tag.c_str(), &fr);
    EXPECT_EQ(fr_hex(fr), c.fr);
  }
}

// An empty message needs no bytes behind its pointer; a null one hashes as
// any other empty message.
TEST_F(HashToFieldTest, EmptyMessageMayBeNull) {
  const Bytes expected = from_hex(
      "a8add64b5ca748d95b777b1781c3909c970151d3e1cc0946fafecea7bd71d422"
      "9f9e0e2e32d51d4e8b2b20a426a94d3db87e57834d6d5eaa56124fd1a87d95f8");
  EXPECT_EQ(expand_hex({}, view_of(ketvo::kIdentityTag)), to_hex(expected));
}

// The wiped expansion that hashing takes is the plain one at length 64, for
// messages on both sides of the SHA-256 block size and for every tag of the
// scheme.
TEST_F(HashToFieldTest, HashingsExpansionIsThePlainOneAtLength64) {
  const char* const tags[] = {ketvo::kGammaTag, ketvo::kIdentityTag, ketvo::kEncapTag, kK1Dst};
  for (const K1Case& k1 : kK1Cases) {
    for (const char* tag : tags) {
      SCOPED_TRACE(std::string(tag) + " / " + std::string(k1.msg).substr(0, 16));
      EXPECT_EQ(expand_hex(view_of(k1.msg), view_of(tag)),
                to_hex(expand_any(view_of(k1.msg), view_of(tag), 64)));
    }
  }
}

// v is the 64 uniform bytes read big-endian: b_1's first byte is its most
// significant byte and b_2's last byte its least. OpenSSL reads the bytes
// that way and reduces them on its own.
TEST_F(HashToFieldTest, UniformBytesAreReadBigEndian) {
  const Bytes abc = bytes_of("abc");
  const Bytes uniform = from_hex(
      "e85b507fba408544a8577bc47d2d5ddd73e88be370e1541fc46accda4e809537"
      "5ac1eca90f7bd3618d5b7bf3f7c5bdbbbf661618613d26c0cb1033f360a87111");
  BIGNUM* r = nullptr;
  ASSERT_EQ(BN_hex2bn(&r, ketvo::kModulusHex), 64);
  BIGNUM* v = BN_bin2bn(uniform.data(), static_cast<int>(uniform.size()), nullptr);
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_TRUE(v && ctx && BN_nnmod(v, v, r, ctx) == 1);
  std::array<std::uint8_t, 32> expected{};
  ASSERT_EQ(BN_bn2binpad(v, expected.data(), static_cast<int>(expected.size())), 32);
  BN_CTX_free(ctx);
  BN_free(v);
  BN_free(r);

  ketvo::Fr fr;
  ketvo::hash_to_fr(abc.data(), abc.size(), ketvo::kIdentityTag, &fr);
  EXPECT_EQ(fr_hex(fr), to_hex(expected.data(), expected.size()));
}

// A message hashed as two pieces, head || rest, hashes as the whole. The
// whole is encapsulation's input, a context digest and a seed of every length
// from 0 to 200 (so that b_0's input crosses each block boundary), and it is
// split at every point of its first block (so that the laid-out first block
// takes from both pieces, or is the head alone, or the whole stays in the
// tail); the expected k is worked out with OpenSSL alone
// (tests/support/broadcast_secrets.h).
TEST_F(HashToFieldTest, TwoPiecesHashAsTheirConcatenation) {
  ketvo_test::BroadcastInputs in{bytes_of("two-piece master seed"),
                                 bytes_of("bob"),
                                 ketvo_test::make_blob({"alice", "bob"}),
                                 {}};
  for (std::size_t seed_len = 0; seed_len <= 200; ++seed_len) {
    in.encap_seed.resize(seed_len);
    for (std::size_t i = 0; i < seed_len; ++i) {
      in.encap_seed[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    const Bytes whole = ketvo_test::encapsulation_input(in);
    const std::string expected = to_hex(ketvo_test::broadcast_values(in).k);
    for (std::size_t head_len = 0; head_len <= std::min<std::size_t>(whole.size(), 64);
         ++head_len) {
      ketvo::Fr fr;
      ketvo::hash_to_fr({whole.data(), head_len},
                        {whole.data() + head_len, whole.size() - head_len}, ketvo::kEncapTag, &fr);
      EXPECT_EQ(fr_hex(fr), expected) << "seed " << seed_len << ", head " << head_len;
    }
    // As encapsulation calls it: the digest, then the seed.
    ketvo::Fr fr;
    ketvo::hash_to_fr({whole.data(), ketvo::kDigestBytes}, {in.encap_seed.data(), seed_len},
                      ketvo::kEncapTag, &fr);
    EXPECT_EQ(fr_hex(fr), expected) << "seed " << seed_len << ", digest and seed";
  }
}

// What the expansion relies on of its callers, a tag of at most 255 bytes,
// a head of at most one block and a whole whose length fits in a size_t, is
// checked in the test trees: a breach stops the call before it reads a byte.
TEST_F(HashToFieldTest, BrokenBoundsAreCaught) {
  if (!KETVO_CONTRACTS_CHECKED) GTEST_SKIP() << "contract checks compiled out";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes bytes(65, 0x11);
  const std::string long_tag(ketvo::kMaxTagBytes + 1, 't');
  const struct {
    const char* what;
    ByteView head;
    ByteView rest;
    ByteView dst;
  } cases[] = {
      {"a 256-byte tag", {}, view_of(bytes), view_of(long_tag)},
      {"a 65-byte head", {bytes.data(), 65}, {bytes.data(), 3}, view_of(ketvo::kEncapTag)},
      {"a whole of SIZE_MAX + 1 bytes",
       {bytes.data(), 32},
       {bytes.data(), std::numeric_limits<std::size_t>::max() - 31},
       view_of(ketvo::kEncapTag)},
      {"a whole that wraps to a small length",
       {bytes.data(), 64},
       {bytes.data(), std::numeric_limits<std::size_t>::max()},
       view_of(ketvo::kEncapTag)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<std::uint8_t, ketvo::kUniformBytes> uniform{};
    EXPECT_DEATH(ketvo::expand_message_xmd(c.head, c.rest, c.dst, uniform), "contract broken");
  }
  ketvo::Fr fr;
  EXPECT_DEATH(ketvo::hash_to_fr(bytes.data(), 3, long_tag.c_str(), &fr), "contract broken");
}

}  // namespace
