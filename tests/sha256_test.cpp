// SPDX-License-Identifier: Apache-2.0
// The constant chaining values and input padded by hand, run through the
// compression function alone on each path, against OpenSSL's own digests.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sha256_lanes.h"
#include "sha256_paths.h"
#include "test_support.h"

namespace {

using ketvo_test::to_hex;

ketvo::Sha256Words words_of(const SHA256_CTX& ctx) {
  ketvo::Sha256Words words{};
  std::copy(std::begin(ctx.h), std::end(ctx.h), words.begin());
  return words;
}

// The two constants are what OpenSSL's own context holds at the start and
// after 64 zero bytes.
TEST(Sha256Test, ConstantStatesAreOpenSslStates) {
  SHA256_CTX ctx;
  ASSERT_EQ(SHA256_Init(&ctx), 1);
  EXPECT_EQ(words_of(ctx), ketvo::kSha256InitialWords);
  const std::array<std::uint8_t, 64> zero_block{};
  ASSERT_EQ(SHA256_Update(&ctx, zero_block.data(), zero_block.size()), 1);
  EXPECT_EQ(words_of(ctx), ketvo::kSha256ZeroBlockWords);
}

// SHA-256 of 64 zero bytes, a published constant, pins the state after the
// zero block through the padding and digest encoding as well.
TEST(Sha256Test, ZeroBlockStateGivesTheKnownDigest) {
  for (const ketvo::Sha256Path path : ketvo_test::runnable_sha256_paths()) {
    SCOPED_TRACE(ketvo_test::sha256_path_name(path));
    std::array<std::uint8_t, 64> padding{};
    ASSERT_EQ(ketvo::sha256_pad(padding.data(), 0, 64), 1u);
    ketvo::Sha256State state;
    state.set(ketvo::kSha256ZeroBlockWords);
    ketvo::Sha256State* states[] = {&state};
    const std::uint8_t* blocks[] = {padding.data()};
    ketvo::sha256_compress_lanes_on(path, states, blocks, 1, 1);
    std::array<std::uint8_t, 32> digest{};
    state.digest(digest.data());
    EXPECT_EQ(to_hex(digest.data(), digest.size()),
              "f5a5fd42d16a20302798ef6ed309979b43003d2320d9f0e8ea9831a92759fb4b");
  }
}

// Input laid out with sha256_pad and run through the compression function
// alone gives OpenSSL's one-shot digest, at every length around the block
// boundaries where the padding spills into another block, from the initial
// state and after the zero block, on every path.
TEST(Sha256Test, PaddedBlocksGiveTheDigest) {
  for (const ketvo::Sha256Path path : ketvo_test::runnable_sha256_paths()) {
    SCOPED_TRACE(ketvo_test::sha256_path_name(path));
    for (std::size_t len = 0; len <= 200; ++len) {
      SCOPED_TRACE(len);
      std::vector<std::uint8_t> message(64 + len);
      for (std::size_t i = 0; i < len; ++i) message[64 + i] = static_cast<std::uint8_t>(i * 7 + 1);
      for (const bool after_zero_block : {false, true}) {
        SCOPED_TRACE(after_zero_block ? "after the zero block" : "from the start");
        const std::uint8_t* whole = message.data() + (after_zero_block ? 0 : 64);
        const std::size_t whole_len = after_zero_block ? message.size() : len;
        std::array<std::uint8_t, 32> expected{};
        SHA256(whole, whole_len, expected.data());

        std::vector<std::uint8_t> laid_out(ketvo::sha256_padded_size(len) + 1, 0xee);
        std::copy(message.begin() + 64, message.end(), laid_out.begin());
        const std::size_t blocks = ketvo::sha256_pad(laid_out.data(), len, whole_len);
        EXPECT_EQ(blocks * 64, ketvo::sha256_padded_size(len));
        EXPECT_EQ(laid_out.back(), 0xee) << "the padding ran past its room";

        ketvo::Sha256State state;
        state.set(after_zero_block ? ketvo::kSha256ZeroBlockWords : ketvo::kSha256InitialWords);
        ketvo::Sha256State* states[] = {&state};
        const std::uint8_t* starts[] = {laid_out.data()};
        ketvo::sha256_compress_lanes_on(path, states, starts, 1, blocks);
        std::array<std::uint8_t, 32> got{};
        state.digest(got.data());
        EXPECT_EQ(to_hex(got.data(), got.size()), to_hex(expected.data(), expected.size()));
      }
    }
  }
}

}  // namespace
