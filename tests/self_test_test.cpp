// SPDX-License-Identifier: Apache-2.0
// The built-in self-test through the shared library.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "broadcast_calls.h"
#include "test_support.h"

namespace ketvo_test {
namespace {

// The error text is one 256-byte buffer; a snapshot of all of it shows that
// a pass wrote nothing, not even behind the terminating NUL.
constexpr std::size_t kErrorTextBytes = 256;

std::array<char, kErrorTextBytes> error_text_bytes() {
  std::array<char, kErrorTextBytes> bytes;
  std::memcpy(bytes.data(), ketvo_ibbe_provider_last_error(), bytes.size());
  return bytes;
}

TEST(SelfTest, PassesOnEveryCall) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(ketvo_ibbe_provider_self_test(), 0) << last_error();
  }
}

TEST(SelfTest, PassLeavesTheErrorTextAsItWas) {
  // A long message then a short one leaves a tail behind the NUL.
  const Provider p = new_provider("self-test-neighbour");
  const Bytes bob = bytes_of("bob");
  const Bytes key = extract_key(p.get(), bob);
  const Bytes header(64, 1);
  std::uint8_t secret[32];
  std::size_t secret_len = sizeof(secret);
  const Bytes empty = {0, 0, 0, 0};
  ASSERT_EQ(ketvo_ibbe_provider_decapsulate_label(
                p.get(), bob.data(), bob.size(), key.data(), key.size(), empty.data(), empty.size(),
                header.data(), header.size(), secret, &secret_len),
            -1);
  ASSERT_EQ(last_error(), "pivot not authorized in context");
  plant_error_text();
  const std::array<char, kErrorTextBytes> before = error_text_bytes();

  ASSERT_EQ(ketvo_ibbe_provider_self_test(), 0);
  EXPECT_EQ(last_error(), "empty context");
  EXPECT_EQ(error_text_bytes(), before);
}

}  // namespace
}  // namespace ketvo_test
