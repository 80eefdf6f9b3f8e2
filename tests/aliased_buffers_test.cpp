// SPDX-License-Identifier: Apache-2.0
// Hosts may hand an operation an output buffer that overlaps one of its
// inputs: a copy written in place, a secret over the header it came from.
// Every operation reads its inputs whole before it writes an output, so each
// such call gives the model's known answer, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kat_vectors.h"
#include "ketvo_ibbe_provider.h"
#include "test_support.h"

namespace {

using ketvo_test::Bytes;
using ketvo_test::KatCase;
using ketvo_test::last_error;

// The known-answer case with the longest blob: its context outgrows a header.
const KatCase& forty_labels() {
  for (const KatCase& c : ketvo_test::known_answers().cases) {
    if (c.name == "forty-labels") return c;
  }
  ADD_FAILURE() << "no forty-labels case";
  std::abort();
}

// Arena lays one input out in a larger buffer, so that an output can be made
// to start anywhere around it.
struct Arena {
  static constexpr std::size_t kMargin = 64;
  Bytes bytes;
  Arena(const Bytes& input, std::size_t size_at_least)
      : bytes(kMargin + std::max(input.size(), size_at_least) + kMargin, 0) {
    std::memcpy(input_at(), input.data(), input.size());
  }
  std::uint8_t* input_at() { return bytes.data() + kMargin; }
  // The output starts |shift| bytes after the input (before it, if negative).
  std::uint8_t* output_at(std::ptrdiff_t shift) { return input_at() + shift; }
};

class AliasedBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ =
        ketvo_test::new_provider(std::string(kat_.master_seed.begin(), kat_.master_seed.end()), 64);
    ASSERT_NE(provider_, nullptr);
  }
  const KatCase& kat_ = forty_labels();
  ketvo_test::Provider provider_;
};

TEST_F(AliasedBuffers, ContextCopyOverlappingTheBlob) {
  for (const std::ptrdiff_t shift : {std::ptrdiff_t{8}, std::ptrdiff_t{-8}, std::ptrdiff_t{0}}) {
    SCOPED_TRACE(testing::Message() << "copy starts " << shift << " bytes after the blob");
    Arena arena(kat_.blob, 0);
    std::uint8_t* copy = arena.output_at(shift);
    std::size_t copy_len = kat_.blob.size();
    Bytes digest(KETVO_IBBE_DIGEST_LEN);
    ASSERT_EQ(ketvo_ibbe_provider_prepare_context(provider_.get(), arena.input_at(),
                                                  kat_.blob.size(), copy, &copy_len, digest.data()),
              0)
        << last_error();
    EXPECT_EQ(Bytes(copy, copy + copy_len), kat_.blob);
    EXPECT_EQ(digest, kat_.context_digest);
  }
}

TEST_F(AliasedBuffers, DigestOverTheBlob) {
  Arena arena(kat_.blob, 0);
  Bytes copy(kat_.blob.size());
  std::size_t copy_len = copy.size();
  ASSERT_EQ(ketvo_ibbe_provider_prepare_context(provider_.get(), arena.input_at(), kat_.blob.size(),
                                                copy.data(), &copy_len, arena.output_at(4)),
            0)
      << last_error();
  EXPECT_EQ(copy, kat_.blob);
  EXPECT_EQ(Bytes(arena.output_at(4), arena.output_at(4) + KETVO_IBBE_DIGEST_LEN),
            kat_.context_digest);
}

TEST_F(AliasedBuffers, UserKeyOverTheLabel) {
  const ketvo_test::KatUserKey& expected = kat_.user_keys.front();
  Arena arena(expected.label, KETVO_IBBE_USER_KEY_LEN);
  std::size_t key_len = KETVO_IBBE_USER_KEY_LEN;
  ASSERT_EQ(ketvo_ibbe_provider_extract_user_key(provider_.get(), arena.input_at(),
                                                 expected.label.size(), arena.input_at(), &key_len),
            0)
      << last_error();
  EXPECT_EQ(Bytes(arena.input_at(), arena.input_at() + key_len), expected.user_key);
}

TEST_F(AliasedBuffers, HeaderOverTheContextAndSecretOverTheSeed) {
  Arena context(kat_.blob, KETVO_IBBE_HEADER_LEN);
  Arena seed(kat_.encap_seed, KETVO_IBBE_SECRET_LEN);
  std::size_t header_len = KETVO_IBBE_HEADER_LEN;
  std::size_t secret_len = KETVO_IBBE_SECRET_LEN;
  ASSERT_EQ(ketvo_ibbe_provider_encapsulate_seeded(provider_.get(), context.input_at(),
                                                   kat_.blob.size(), seed.input_at(),
                                                   kat_.encap_seed.size(), context.input_at(),
                                                   &header_len, seed.input_at(), &secret_len),
            0)
      << last_error();
  EXPECT_EQ(Bytes(context.input_at(), context.input_at() + header_len), kat_.header);
  EXPECT_EQ(Bytes(seed.input_at(), seed.input_at() + secret_len), kat_.secret);
}

// Decapsulation's secret written over each of its inputs in turn.
TEST_F(AliasedBuffers, SecretOverEachDecapsulationInput) {
  const ketvo_test::KatUserKey& member = kat_.user_keys[kat_.user_keys.size() / 2];
  enum Input { kLabel, kUserKey, kContext, kHeader };
  for (const Input aliased : {kLabel, kUserKey, kContext, kHeader}) {
    SCOPED_TRACE(testing::Message() << "secret over input " << aliased);
    Arena label(member.label, KETVO_IBBE_SECRET_LEN);
    Arena key(member.user_key, 0);
    Arena context(kat_.blob, 0);
    Arena header(kat_.header, 0);
    Arena* const target[] = {&label, &key, &context, &header};
    std::uint8_t* secret = target[aliased]->input_at();
    std::size_t secret_len = KETVO_IBBE_SECRET_LEN;
    ASSERT_EQ(ketvo_ibbe_provider_decapsulate_label(
                  provider_.get(), label.input_at(), member.label.size(), key.input_at(),
                  member.user_key.size(), context.input_at(), kat_.blob.size(), header.input_at(),
                  kat_.header.size(), secret, &secret_len),
              0)
        << last_error();
    EXPECT_EQ(Bytes(secret, secret + secret_len), kat_.secret);
  }
}

}  // namespace
