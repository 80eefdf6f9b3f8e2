// SPDX-License-Identifier: Apache-2.0
// The state after the all-zero first block, and input padded by hand and run
// through the compression function alone, against OpenSSL's own digests.
#include "sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string digest_hex(ketvo::Sha256& sha) {
  std::array<std::uint8_t, 32> out{};
  EXPECT_EQ(sha.final(out), 0);
  return ketvo_test::to_hex(out.data(), out.size());
}

TEST(Sha256Test, ZeroBlockStateEqualsHashingTheBlock) {
  const std::array<std::uint8_t, 64> zero_block{};
  for (const std::string& tail : {std::string(), std::string("abc"), std::string(200, 'q')}) {
    SCOPED_TRACE(tail.size());
    ketvo::Sha256 hashed;
    ASSERT_EQ(hashed.init(), 0);
    ASSERT_EQ(hashed.update(zero_block.data(), zero_block.size()), 0);
    ASSERT_EQ(hashed.update(tail.data(), tail.size()), 0);

    ketvo::Sha256 resumed;
    ASSERT_EQ(resumed.init_after_zero_block(), 0);
    ASSERT_EQ(resumed.update(tail.data(), tail.size()), 0);
    EXPECT_EQ(digest_hex(resumed), digest_hex(hashed));
  }
}

// SHA-256 of 64 zero bytes, a published constant, pins the state itself.
TEST(Sha256Test, ZeroBlockStateMatchesKnownDigest) {
  ketvo::Sha256 sha;
  ASSERT_EQ(sha.init_after_zero_block(), 0);
  EXPECT_EQ(digest_hex(sha), "f5a5fd42d16a20302798ef6ed309979b43003d2320d9f0e8ea9831a92759fb4b");
}

// Input laid out with sha256_pad and run through the compression function
// alone gives OpenSSL's one-shot digest, at every length around the block
// boundaries where the padding spills into another block, and after the
// zero block as well.
TEST(Sha256Test, PaddedBlocksGiveTheDigest) {
  for (std::size_t len = 0; len <= 200; ++len) {
    SCOPED_TRACE(len);
    std::vector<std::uint8_t> message(64 + len);
    for (std::size_t i = 0; i < len; ++i) message[64 + i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::array<std::uint8_t, 32> expected{};
    SHA256(message.data() + 64, len, expected.data());
    std::array<std::uint8_t, 32> expected_after_zeros{};
    SHA256(message.data(), message.size(), expected_after_zeros.data());

    std::vector<std::uint8_t> laid_out(ketvo::sha256_padded_size(len) + 1, 0xee);
    std::copy(message.begin() + 64, message.end(), laid_out.begin());
    const std::size_t blocks = ketvo::sha256_pad(laid_out.data(), len, len);
    EXPECT_EQ(blocks * 64, ketvo::sha256_padded_size(len));
    EXPECT_EQ(laid_out.back(), 0xee) << "the padding ran past its room";
    std::array<std::uint8_t, 32> got{};
    ketvo::Sha256Blocks sha;
    ASSERT_EQ(sha.start(), 0);
    sha.compress(laid_out.data(), blocks);
    sha.digest(got);
    EXPECT_EQ(ketvo_test::to_hex(got.data(), got.size()),
              ketvo_test::to_hex(expected.data(), expected.size()));

    std::copy(message.begin() + 64, message.end(), laid_out.begin());
    ASSERT_EQ(ketvo::sha256_pad(laid_out.data(), len, 64 + len), blocks);
    ketvo::Sha256Blocks resumed;
    ASSERT_EQ(resumed.start_after_zero_block(), 0);
    resumed.compress(laid_out.data(), blocks);
    resumed.digest(got);
    EXPECT_EQ(ketvo_test::to_hex(got.data(), got.size()),
              ketvo_test::to_hex(expected_after_zeros.data(), expected_after_zeros.size()));
  }
}

}  // namespace
