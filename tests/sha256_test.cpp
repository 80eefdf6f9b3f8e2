// The precomputed state after the all-zero first block must be the state that
// hashing that block gives.
#include "sha256.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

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
    resumed.init_after_zero_block();
    ASSERT_EQ(resumed.update(tail.data(), tail.size()), 0);
    EXPECT_EQ(digest_hex(resumed), digest_hex(hashed));
  }
}

// SHA-256 of 64 zero bytes, a published constant, pins the state itself.
TEST(Sha256Test, ZeroBlockStateMatchesKnownDigest) {
  ketvo::Sha256 sha;
  sha.init_after_zero_block();
  EXPECT_EQ(digest_hex(sha), "f5a5fd42d16a20302798ef6ed309979b43003d2320d9f0e8ea9831a92759fb4b");
}

}  // namespace
