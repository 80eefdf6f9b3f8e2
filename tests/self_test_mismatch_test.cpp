// SPDX-License-Identifier: Apache-2.0
// The self-test's one job is to report a broadcast whose member does not get
// the sender's secret. This binary is linked with
// -Wl,--wrap=ketvo_ibbe_provider_decapsulate_label, so the self-test's call
// to decapsulation reaches the wrapper below, which runs the real operation
// and then, when told to, hands back another secret than the one it found.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "ketvo_ibbe_provider.h"

extern "C" int32_t __real_ketvo_ibbe_provider_decapsulate_label(
    const ketvo_ibbe_provider* provider, const uint8_t* label, size_t label_len,
    const uint8_t* user_key, size_t user_key_len, const uint8_t* context, size_t context_len,
    const uint8_t* header, size_t header_len, uint8_t* out_secret, size_t* out_secret_len) noexcept;

namespace {

enum class Tamper { kNone, kFlipFirstBit, kFlipLastBit, kOneByteShort };

Tamper g_tamper = Tamper::kNone;
int g_calls = 0;

void tamper(uint8_t* secret, size_t* secret_len) {
  switch (g_tamper) {
    case Tamper::kNone:
      break;
    case Tamper::kFlipFirstBit:
      secret[0] ^= 0x80;
      break;
    case Tamper::kFlipLastBit:
      secret[*secret_len - 1] ^= 0x01;
      break;
    case Tamper::kOneByteShort:
      *secret_len -= 1;
      break;
  }
}

}  // namespace

extern "C" int32_t __wrap_ketvo_ibbe_provider_decapsulate_label(
    const ketvo_ibbe_provider* provider, const uint8_t* label, size_t label_len,
    const uint8_t* user_key, size_t user_key_len, const uint8_t* context, size_t context_len,
    const uint8_t* header, size_t header_len, uint8_t* out_secret,
    size_t* out_secret_len) noexcept {
  ++g_calls;
  const int32_t status = __real_ketvo_ibbe_provider_decapsulate_label(
      provider, label, label_len, user_key, user_key_len, context, context_len, header, header_len,
      out_secret, out_secret_len);
  if (status == 0) tamper(out_secret, out_secret_len);
  return status;
}

namespace {

struct Case {
  const char* name;
  Tamper tamper;
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SelfTestMismatch : public testing::TestWithParam<Case> {
 protected:
  void TearDown() override { g_tamper = Tamper::kNone; }
};

TEST(SelfTestWrapped, PassesWithTheRealSecret) {
  g_calls = 0;
  EXPECT_EQ(ketvo_ibbe_provider_self_test(), 0);
  EXPECT_EQ(g_calls, 1) << "the self-test's decapsulation did not reach the wrapper";
}

TEST_P(SelfTestMismatch, ReportsAnotherSecret) {
  g_tamper = GetParam().tamper;
  g_calls = 0;
  EXPECT_EQ(ketvo_ibbe_provider_self_test(), -1);
  EXPECT_EQ(std::string_view(ketvo_ibbe_provider_last_error()), "self_test mismatch");
  EXPECT_EQ(g_calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Tampered, SelfTestMismatch,
                         testing::Values(Case{"first_bit_flipped", Tamper::kFlipFirstBit},
                                         Case{"last_bit_flipped", Tamper::kFlipLastBit},
                                         Case{"one_byte_short", Tamper::kOneByteShort}),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
