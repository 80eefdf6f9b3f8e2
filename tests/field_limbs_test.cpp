// SPDX-License-Identifier: Apache-2.0
// The limb steps of extraction and of the pivot's hash against OpenSSL's
// division and modular sum, on the edges where limbs carry or run short.
#include "field_limbs.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "scalar_field.h"
#include "test_support.h"

namespace {

using ketvo::Bn;
using ketvo::Limbs;

// BN_hex2bn allocates the number when given a null pointer, and the returned Bn takes ownership of
// it. It also accepts a leading minus sign, which the refusal test uses to build -1. A failed
// parse is only recorded, so the caller would then get an empty Bn.
Bn bn_from_hex(const std::string& hex) {
  BIGNUM* out = nullptr;
  EXPECT_NE(BN_hex2bn(&out, hex.c_str()), 0);
  return Bn(out);
}

// A fatal assertion needs a function returning void, and it leaves only this helper: the calling
// test is marked failed but runs on.
void load(const BIGNUM* a, Limbs* out) { ASSERT_EQ(ketvo::limbs_from_bn(a, out), 0); }

// The limbs as a number, through the 32-byte encoding the library writes.
Bn number_of(const Limbs& a) {
  std::array<std::uint8_t, 32> bytes{};
  ketvo::limbs_to_32(a, bytes);
  return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

class FieldLimbsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(r_ && ctx_); }

  // Reads the same 64 bytes as one big-endian number on both sides. The comparison is exact, so a
  // result that is congruent but not fully reduced below m fails too.
  void expect_reduction(const std::array<std::uint8_t, 64>& uniform, const BIGNUM* m) {
    Limbs m_limbs, got;
    load(m, &m_limbs);
    ASSERT_EQ(ketvo::reduce_uniform_limbs(uniform, m_limbs, &got), 0);
    Bn v(BN_bin2bn(uniform.data(), 64, nullptr));
    Bn expected(BN_new());
    ASSERT_TRUE(v && expected);
    ASSERT_TRUE(BN_nnmod(expected.get(), v.get(), m, ctx_.get()));
    EXPECT_EQ(BN_cmp(number_of(got).get(), expected.get()), 0)
        << ketvo_test::to_hex(uniform.data(), uniform.size());
  }

  Bn r_ = ketvo::load_modulus();
  ketvo::BnCtx ctx_{BN_CTX_new()};
};

// hi comes first and so carries the weight 2^256. Each half must be exactly 64 hex digits, since
// the copy is bounded by the decoded length and not by the size of out.
std::array<std::uint8_t, 64> halves(const std::string& hi, const std::string& lo) {
  const ketvo_test::Bytes bytes = ketvo_test::from_hex(hi + lo);
  std::array<std::uint8_t, 64> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

TEST_F(FieldLimbsTest, UniformReductionMatchesDivision) {
  const std::string zero(64, '0');
  const std::string ones(64, 'f');
  const std::string r = ketvo::kModulusHex;
  const std::string r_minus_1 = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000000";
  const std::string one = std::string(63, '0') + "1";
  // The value is hi * 2^256 + lo. So "hi 0, lo r" must give 0, "hi 0, lo r-1" must come back
  // unchanged, and "hi r, lo 0" is a multiple of r that must also give 0.
  const struct {
    const char* name;
    std::string hi, lo;
  } cases[] = {
      {"zero", zero, zero},          {"all ones", ones, ones},
      {"hi 0, lo r", zero, r},       {"hi 0, lo r-1", zero, r_minus_1},
      {"hi r, lo 0", r, zero},       {"hi r-1, lo r-1", r_minus_1, r_minus_1},
      {"hi 0, lo ones", zero, ones}, {"hi ones, lo 0", ones, zero},
      {"hi 0, lo 1", zero, one},     {"hi 1, lo 0", one, zero},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_reduction(halves(c.hi, c.lo), r_.get());
  }
  // The fixed seed makes a failing input come up again on each run.
  std::mt19937_64 rng(20261222);
  for (int i = 0; i < 500; ++i) {
    std::array<std::uint8_t, 64> uniform;
    for (auto& byte : uniform) byte = static_cast<std::uint8_t>(rng());
    expect_reduction(uniform, r_.get());
  }
}

// A modulus shorter than four limbs leaves the high limbs of the remainder
// to be zero; a zero modulus is refused.
TEST_F(FieldLimbsTest, ShortModuliReduceAndZeroIsRefused) {
  const std::array<std::uint8_t, 64> uniform = halves(std::string(64, 'f'), std::string(64, 'e'));
  // One small limb (251), one nearly full limb (2^64 - 59), and three limbs with a zero one in the
  // middle.
  for (const char* hex : {"fb", "ffffffffffffffc5", "1000000000000000000000000000000000000001"}) {
    SCOPED_TRACE(hex);
    expect_reduction(uniform, bn_from_hex(hex).get());
  }
  Limbs zero, out;
  // Zero loads without error, so the refusal below comes from the reduction itself.
  ASSERT_EQ(ketvo::limbs_from_bn(bn_from_hex("0").get(), &zero), 0);
  EXPECT_EQ(ketvo::reduce_uniform_limbs(uniform, zero, &out), -1);
}

// Sums at and past the modulus, and past 2^256 for a modulus near it, where
// only the carry out of the top limb says a subtraction is due.
TEST_F(FieldLimbsTest, SumMatchesModularAddition) {
  const std::string r_minus_1 = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000000";
  const std::string wide_m = std::string(62, 'f') + "43";  // 2^256 - 189
  const std::string wide_m_minus_1 = std::string(62, 'f') + "42";
  // With r: r-1 plus 1 gives 0, r-1 doubled gives r-2, and 2^64 - 1 plus 1 carries into the second
  // limb with nothing to subtract. With m = 2^256 - 189: m-1 doubled is 2^257 - 380, whose low 256
  // bits are below m, so only the carry shows that m must come off, leaving m-2. Adding 0xbd (189)
  // to m-1 gives 2^256 - 1, with no carry yet not below m, leaving 188. The last pair sums to
  // exactly m.
  const struct {
    std::string m, a, b;
  } cases[] = {
      {ketvo::kModulusHex, "0", "0"},
      {ketvo::kModulusHex, r_minus_1, "1"},
      {ketvo::kModulusHex, r_minus_1, r_minus_1},
      {ketvo::kModulusHex, "ffffffffffffffff", "1"},
      {wide_m, wide_m_minus_1, wide_m_minus_1},
      {wide_m, wide_m_minus_1, "bd"},
      {wide_m, "8000000000000000000000000000000000000000000000000000000000000000",
       "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff43"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " + " + c.b + " mod " + c.m);
    const Bn m = bn_from_hex(c.m), a = bn_from_hex(c.a), b = bn_from_hex(c.b);
    Limbs m_limbs, a_limbs, b_limbs, sum;
    load(m.get(), &m_limbs);
    load(a.get(), &a_limbs);
    load(b.get(), &b_limbs);
    // Both operands are below m in each case, so the sum is below 2m and one subtraction is
    // enough.
    ketvo::add_mod_limbs(a_limbs, b_limbs, m_limbs, &sum);
    Bn expected(BN_new());
    ASSERT_TRUE(BN_mod_add(expected.get(), a.get(), b.get(), m.get(), ctx_.get()));
    EXPECT_EQ(BN_cmp(number_of(sum).get(), expected.get()), 0);
    // The cases include sums that are zero and sums that are not, so the zero test is checked both
    // ways.
    EXPECT_EQ(ketvo::limbs_are_zero(sum), BN_is_zero(expected.get()) == 1);
  }
}

TEST_F(FieldLimbsTest, LoadsWhatFitsAndRefusesTheRest) {
  for (const char* hex : {"1", "10000000000000000", "ffffffffffffffff0000000000000000",
                          "8000000000000000000000000000000000000000000000000000000000000001"}) {
    SCOPED_TRACE(hex);
    const Bn a = bn_from_hex(hex);
    Limbs limbs;
    load(a.get(), &limbs);
    EXPECT_EQ(BN_cmp(number_of(limbs).get(), a.get()), 0);
    Bn back(BN_new());
    ASSERT_EQ(ketvo::limbs_to_bn(limbs, back.get()), 0);
    EXPECT_EQ(BN_cmp(back.get(), a.get()), 0);
  }
  Limbs untouched;
  untouched.limb[0] = 7;
  // 2^256 needs 257 bits, one more than four limbs hold. The next value, -1, would fit by size and
  // is refused for its sign.
  EXPECT_EQ(ketvo::limbs_from_bn(bn_from_hex("1" + std::string(64, '0')).get(), &untouched), -1);
  EXPECT_EQ(ketvo::limbs_from_bn(bn_from_hex("-1").get(), &untouched), -1);
  // Storing either refused value's low limb would have left 0 or 1 here, so the 7 shows that a
  // refusal does not write it.
  EXPECT_EQ(untouched.limb[0], 7U);
}

}  // namespace
