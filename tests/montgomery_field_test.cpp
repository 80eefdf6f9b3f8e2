// SPDX-License-Identifier: Apache-2.0
// The Montgomery form used by the per-label loops must agree with plain
// reduction for every 512-bit input, including the halves at and above r.
#include "montgomery_field.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <string>

#include "scalar_field.h"
#include "test_support.h"

namespace {

using ketvo::Bn;
using ketvo_test::from_hex;

// Holds the modulus, the Montgomery setup and 2^256 that the tests share. Expected values come
// from OpenSSL's ordinary modular arithmetic on the same r_, so they never pass through field_.
class MontgomeryFieldTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs with a field_ that
  // was not set up.
  void SetUp() override {
    ASSERT_TRUE(r_ && ctx_);
    ASSERT_EQ(ketvo::make_montgomery(r_.get(), ctx_.get(), &field_), 0);
    // big_r_ starts at zero, so setting bit 256 alone makes it exactly 2^256.
    ASSERT_TRUE(BN_set_bit(big_r_.get(), 256));
  }

  // (v mod r) * 2^256 mod r, by division only.
  Bn reference_form(const std::array<std::uint8_t, 64>& uniform) {
    Bn v(BN_bin2bn(uniform.data(), 64, nullptr));
    Bn out(BN_new());
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return nothing and this
    // helper returns a Bn.
    EXPECT_TRUE(v && out);
    EXPECT_TRUE(BN_mod_mul(out.get(), v.get(), big_r_.get(), r_.get(), ctx_.get()));
    return out;
  }

  Bn r_ = ketvo::load_modulus();
  ketvo::BnCtx ctx_{BN_CTX_new()};
  ketvo::Montgomery field_;
  Bn big_r_{BN_new()};
};

// The bytes are read as big-endian, so |hi| comes first and weighs 2^256. Each half is 64 hex
// digits; together they fill the 64 bytes exactly.
std::array<std::uint8_t, 64> halves(const std::string& hi, const std::string& lo) {
  const ketvo_test::Bytes bytes = from_hex(hi + lo);
  std::array<std::uint8_t, 64> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

TEST_F(MontgomeryFieldTest, UniformReductionMatchesDivision) {
  const std::string zero(64, '0');
  const std::string ones(64, 'f');
  const std::string r = ketvo::kModulusHex;
  const std::string r_minus_1 = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000000";
  const std::string two_r = "e7db4ea6533afa906673b01013a3b00aa7b74805fffcb7fdfffffffe00000002";
  const struct {
    const char* name;
    std::string hi, lo;
  } cases[] = {
      {"zero", zero, zero},
      {"all ones", ones, ones},
      {"hi r, lo r", r, r},
      {"hi r-1, lo r-1", r_minus_1, r_minus_1},
      {"hi 2r, lo 2r", two_r, two_r},
      {"hi 0, lo ones", zero, ones},
      {"hi ones, lo 0", ones, zero},
      {"mixed", "0123456789abcdeffedcba98765432100123456789abcdeffedcba9876543210",
       "89abcdef0123456789abcdef0123456789abcdef0123456789abcdef01234567"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<std::uint8_t, 64> uniform = halves(c.hi, c.lo);
    ketvo::MontBn out = ketvo::MontBn::make();
    ASSERT_TRUE(out.made());
    ASSERT_EQ(ketvo::reduce_uniform_to_montgomery(out, uniform, field_, ctx_.get()), 0);
    const Bn expected = reference_form(uniform);
    EXPECT_EQ(BN_cmp(out.held(), expected.get()), 0);
    // A correct match already implies this. When the match fails, it tells a result left at or
    // above r from one that is merely wrong.
    EXPECT_LT(BN_cmp(out.held(), r_.get()), 0) << "result not fully reduced";
  }
}

// Moving into the form and multiplying out of it with a plain factor gives
// the plain product, the pattern every loop relies on.
TEST_F(MontgomeryFieldTest, ProductWithOneFactorInFormIsPlain) {
  Bn a(BN_new()), b(BN_new()), product(BN_new()), expected(BN_new());
  ketvo::MontBn a_form = ketvo::MontBn::make();
  ASSERT_TRUE(a && b && a_form.made() && product && expected);
  ASSERT_TRUE(BN_set_word(a.get(), 0x1234567890abcdefULL));
  // b = r - 1 is the largest reduced factor and equals -1 mod r, so the product must be r -
  // 0x1234567890abcdef.
  ASSERT_TRUE(BN_sub(b.get(), r_.get(), BN_value_one()));
  ASSERT_EQ(ketvo::to_montgomery(a_form, a.get(), field_, ctx_.get()), 0);
  // a_form carries one factor of 2^256 and the Montgomery product divides by 2^256 once, so the
  // two cancel and leave a * b mod r.
  ASSERT_EQ(ketvo::mul_out_of_form(product.get(), a_form, b.get(), field_, ctx_.get()), 0);
  ASSERT_TRUE(BN_mod_mul(expected.get(), a.get(), b.get(), r_.get(), ctx_.get()));
  EXPECT_EQ(BN_cmp(product.get(), expected.get()), 0);

  ketvo::MontBn one = ketvo::MontBn::make();
  ASSERT_TRUE(one.made());
  ASSERT_EQ(ketvo::montgomery_one(one, field_, ctx_.get()), 0);
  ASSERT_TRUE(BN_nnmod(expected.get(), big_r_.get(), r_.get(), ctx_.get()));
  EXPECT_EQ(BN_cmp(one.held(), expected.get()), 0) << "the form of 1 is not 2^256 mod r";
}

TEST_F(MontgomeryFieldTest, RefusesAnEvenOrOversizedModulus) {
  Bn even(BN_new());
  // Montgomery reduction needs a modulus coprime to 2^256, which no even number is.
  ASSERT_TRUE(even && BN_set_word(even.get(), 1000));
  ketvo::Montgomery unused;
  EXPECT_EQ(ketvo::make_montgomery(even.get(), ctx_.get(), &unused), -1);
  Bn wide(BN_new());
  // 2^300 + 1 is odd, so parity cannot be the reason for this refusal; its 301 bits are.
  ASSERT_TRUE(wide && BN_set_bit(wide.get(), 300) && BN_add_word(wide.get(), 1));
  EXPECT_EQ(ketvo::make_montgomery(wide.get(), ctx_.get(), &unused), -1);
  // After two refused calls on the same object, ctx must still be null: a failed setup hands back
  // no context.
  EXPECT_EQ(unused.ctx, nullptr);
}

}  // namespace
