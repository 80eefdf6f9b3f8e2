// SPDX-License-Identifier: Apache-2.0
// The field at the values where carries, wrap-around and the reduction of
// caller bytes decide the result. Every expected value is hex text computed
// outside this library (Python integers), so no expectation goes through the
// code under test; the constants of the form are checked against OpenSSL's
// big numbers, made from the modulus text. field_sweep_test.cpp compares
// every operation with OpenSSL on a seeded sweep.
#include "scalar_field.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "contract.h"
#include "field_paths.h"
#include "openssl_owners.h"
#include "test_support.h"

namespace {

using ketvo::Fr;
using ketvo::FrLimbs;
using ketvo_test::from_hex;
using ketvo_test::to_hex;

constexpr const char kR[] = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";
constexpr const char kZero[] = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr const char kOne[] = "0000000000000000000000000000000000000000000000000000000000000001";
constexpr const char kRMinus1[] =
    "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000000";

using Encoding = std::array<std::uint8_t, ketvo::kFrBytes>;

Encoding encoding_of(const std::string& hex) {
  const ketvo_test::Bytes bytes = from_hex(hex);
  Encoding out{};
  EXPECT_EQ(bytes.size(), out.size()) << hex;
  std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), out.size()), out.begin());
  return out;
}

// The residue of 32 bytes, through the decoding under test.
Fr decoded(const std::string& hex) {
  Fr out;
  ketvo::bn_from_32(encoding_of(hex), &out);
  return out;
}

std::string hex_of(const Fr& a) {
  Encoding out;
  ketvo::bn_to_32(a, out);
  return to_hex(out.data(), out.size());
}

// The constants are what their names say, worked out by OpenSSL from the
// modulus text alone.
TEST(ScalarFieldConstants, MatchTheModulusText) {
  EXPECT_STREQ(ketvo::kModulusHex, kR);
  using ketvo_test::Bn;
  const auto limbs_of = [](const BIGNUM* v) {
    std::array<std::uint8_t, 32> le{};
    EXPECT_EQ(BN_bn2lebinpad(v, le.data(), static_cast<int>(le.size())), 32);
    FrLimbs limbs{};
    for (std::size_t i = 0; i < 32; ++i) limbs[i / 8] |= std::uint64_t{le[i]} << (8 * (i % 8));
    return limbs;
  };
  BIGNUM* raw = nullptr;
  ASSERT_EQ(BN_hex2bn(&raw, kR), 64);
  const Bn r(raw);
  const std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  Bn power(BN_new()), residue(BN_new());
  ASSERT_TRUE(ctx && power && residue);
  EXPECT_EQ(limbs_of(r.get()), ketvo::kModulusLimbs);
  const struct {
    const char* name;
    int exponent;  // of 2
    const FrLimbs& limbs;
  } powers[] = {{"R", 256, ketvo::kMontgomeryOne},
                {"R^2", 512, ketvo::kRSquared},
                {"R^3", 768, ketvo::kRCubed}};
  for (const auto& p : powers) {
    SCOPED_TRACE(p.name);
    BN_zero(power.get());
    ASSERT_EQ(BN_set_bit(power.get(), p.exponent), 1);
    ASSERT_EQ(BN_nnmod(residue.get(), power.get(), r.get(), ctx.get()), 1);
    EXPECT_EQ(limbs_of(residue.get()), p.limbs);
  }
  // R^-1 mod r, the held form of R^-2.
  BN_zero(power.get());
  ASSERT_EQ(BN_set_bit(power.get(), 256), 1);
  ASSERT_NE(BN_mod_inverse(residue.get(), power.get(), r.get(), ctx.get()), nullptr);
  EXPECT_EQ(limbs_of(residue.get()), ketvo::kRInverse);
  // r·n0 = -1 mod 2^64.
  Bn product(BN_new());
  ASSERT_TRUE(product && BN_set_word(product.get(), ketvo::kMontgomeryN0));
  ASSERT_EQ(BN_mul(product.get(), product.get(), r.get(), ctx.get()), 1);
  ASSERT_EQ(BN_add_word(product.get(), 1), 1);
  ASSERT_EQ(BN_mask_bits(product.get(), 64), 1);
  EXPECT_TRUE(BN_is_zero(product.get()));
  EXPECT_EQ(Fr::one().held(), ketvo::kMontgomeryOne) << "1 is held as R mod r";
}

// 32 bytes of caller input read as their residue, at the multiples of r that
// the bytes can hold and on either side of them: the decoding that d, c1 and
// c2 go through.
TEST(ScalarFieldDecoding, ThirtyTwoBytesReadAsTheirResidue) {
  const struct {
    const char* name;
    const char* bytes;
    const char* residue;
  } cases[] = {
      {"0", kZero, kZero},
      {"1", kOne, kOne},
      {"r - 1", kRMinus1, kRMinus1},
      {"r", kR, kZero},
      {"r + 1", "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000002", kOne},
      {"2r - 1", "e7db4ea6533afa906673b0101343b00aa77b4805fffcb7fdfffffffe00000001", kRMinus1},
      {"2r", "e7db4ea6533afa906673b0101343b00aa77b4805fffcb7fdfffffffe00000002", kZero},
      {"2r + 1", "e7db4ea6533afa906673b0101343b00aa77b4805fffcb7fdfffffffe00000003", kOne},
      {"2^255", "8000000000000000000000000000000000000000000000000000000000000000",
       "0c1258acd66282b7ccc627f7f65e27faac425bfd0001a40100000000ffffffff"},
      {"2^256 - 2r", "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffe",
       "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffe"},
      {"2^256 - r", "8c1258acd66282b7ccc627f7f65e27faac425bfd0001a40100000000ffffffff",
       "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffe"},
      {"2^256 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffd"},
      {"zero middle limbs", "7000000000000000000000000000000000000000000000000000000000000001",
       "7000000000000000000000000000000000000000000000000000000000000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex_of(decoded(c.bytes)), c.residue);
  }
}

// One reduced edge value and what each operation must make of it.
struct EdgeValue {
  const char* name;
  const char* value;
  const char* succ;     // (value + 1) mod r
  const char* pred;     // (value - 1) mod r
  const char* neg;      // (-value) mod r
  const char* square;   // value^2 mod r
  const char* inverse;  // value^-1 mod r; null: none
};

constexpr EdgeValue kEdgeValues[] = {
    {"0", kZero, kOne, kRMinus1, kZero, kZero, nullptr},
    {"1", kOne, "0000000000000000000000000000000000000000000000000000000000000002", kZero, kRMinus1,
     kOne, kOne},
    {"2", "0000000000000000000000000000000000000000000000000000000000000002",
     "0000000000000000000000000000000000000000000000000000000000000003", kOne,
     "73eda753299d7d483339d80809a1d80553bda402fffe5bfefffffffeffffffff",
     "0000000000000000000000000000000000000000000000000000000000000004",
     // (r + 1) / 2
     "39f6d3a994cebea4199cec0404d0ec02a9ded2017fff2dff7fffffff80000001"},
    {"r-1", kRMinus1, kZero, "73eda753299d7d483339d80809a1d80553bda402fffe5bfefffffffeffffffff",
     kOne, kOne, kRMinus1},
    {"2^256-1 mod r", "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffd",
     "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffe",
     "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffc",
     "5bc8f5f97cd877d899ad88181ce5880ffb38ec08fffb13fcfffffffd00000004",
     "4aed1e796f6d717a05f44cbea27d71a9ce2121da878a281ec999e98bf3f29c73",
     "5b617dac3a131c79ec77ae275a7df99f68907abce9c874c6759ad3be23855e94"},
    {"2^256 mod r", "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffe",
     "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001ffffffff",
     "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffd",
     "5bc8f5f97cd877d899ad88181ce5880ffb38ec08fffb13fcfffffffd00000003",
     "0748d9d99f59ff1105d314967254398f2b6cedcb87925c23c999e990f3f29c6d",
     "1bbe869330009d577204078a4f77266aab6fca8f09dc705f13f75b69fe75c040"},
};

TEST(ScalarFieldArithmetic, AtTheEdges) {
  const Fr zero;
  const Fr one = Fr::one();
  for (const EdgeValue& c : kEdgeValues) {
    SCOPED_TRACE(c.name);
    const Fr v = decoded(c.value);
    EXPECT_EQ(hex_of(v), c.value) << "a reduced value reads back as it was";
    Fr out;
    ketvo::mod_add(&out, v, zero);
    EXPECT_EQ(hex_of(out), c.value) << "v + 0";
    ketvo::mod_mul(&out, v, one);
    EXPECT_EQ(hex_of(out), c.value) << "v * 1";
    ketvo::mod_sub(&out, v, zero);
    EXPECT_EQ(hex_of(out), c.value) << "v - 0";
    ketvo::mod_add(&out, v, one);
    EXPECT_EQ(hex_of(out), c.succ) << "v + 1";
    ketvo::mod_add(&out, one, v);
    EXPECT_EQ(hex_of(out), c.succ) << "1 + v";
    ketvo::mod_sub(&out, v, one);
    EXPECT_EQ(hex_of(out), c.pred) << "v - 1";
    ketvo::mod_sub(&out, zero, v);
    EXPECT_EQ(hex_of(out), c.neg) << "0 - v";
    ketvo::mod_mul(&out, v, v);
    EXPECT_EQ(hex_of(out), c.square) << "v * v";
    ketvo::mod_sub(&out, v, v);
    EXPECT_EQ(hex_of(out), kZero) << "v - v";
    out = v;
    ketvo::mod_neg(&out);
    EXPECT_EQ(hex_of(out), c.neg) << "-v";

    Fr inverse = one;
    const std::int32_t status = ketvo::mod_inverse(&inverse, v);
    if (c.inverse == nullptr) {
      EXPECT_EQ(status, -1) << "0 has no inverse";
      EXPECT_EQ(inverse, one) << "a refused inversion wrote its output";
    } else {
      ASSERT_EQ(status, 0);
      EXPECT_EQ(hex_of(inverse), c.inverse);
    }
  }
}

// An output may be one of the operands: each operation reads both before it
// writes.
TEST(ScalarFieldArithmetic, OutputMayBeAnOperand) {
  const Fr a = decoded("1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffd");
  const Fr b = decoded(kRMinus1);
  const struct {
    const char* name;
    void (*op)(Fr*, const Fr&, const Fr&) noexcept;
  } ops[] = {{"mod_add", ketvo::mod_add}, {"mod_sub", ketvo::mod_sub}, {"mod_mul", ketvo::mod_mul}};
  for (const auto& op : ops) {
    SCOPED_TRACE(op.name);
    Fr expected;
    op.op(&expected, a, b);
    Fr first = a;
    op.op(&first, first, b);
    EXPECT_EQ(first, expected) << "out is a";
    Fr second = b;
    op.op(&second, a, second);
    EXPECT_EQ(second, expected) << "out is b";
  }
  Fr inverse = b;
  ASSERT_EQ(ketvo::mod_inverse(&inverse, inverse), 0);
  EXPECT_EQ(hex_of(inverse), kRMinus1);
}

// The 64 uniform bytes of hash_to_field, at the halves where the high half's
// weight and the reduction of each half decide the result. v = hi·2^256 + lo.
TEST(ScalarFieldUniform, SixtyFourBytesReduceAsOneNumber) {
  const std::string zero(64, '0');
  const std::string ones(64, 'f');
  const std::string r = kR;
  const struct {
    const char* name;
    std::string uniform;
    const char* residue;  // v mod r
  } cases[] = {
      {"zero", zero + zero, kZero},
      {"lo r", zero + r, kZero},
      {"lo 1", zero + kOne, kOne},
      {"hi 1: 2^256 mod r", std::string(kOne) + zero,
       "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffe"},
      {"hi r, lo r", r + r, kZero},
      {"all ones: 2^512 - 1 mod r", ones + ones,
       "0748d9d99f59ff1105d314967254398f2b6cedcb87925c23c999e990f3f29c6c"},
      {"first byte 1: 2^504 mod r", "01" + std::string(126, '0'),
       "4298bfee9a84c8ef86700a2133fa43449e41521b8486a12f90c999e8fdf3f29d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ketvo_test::Bytes bytes = from_hex(c.uniform);
    ASSERT_EQ(bytes.size(), ketvo::kFrUniformBytes);
    Fr out;
    ketvo::fr_from_uniform(std::span<const std::uint8_t, 64>(bytes.data(), 64), &out);
    EXPECT_EQ(hex_of(out), c.residue);
  }
}

// Every operation that relies on its operands being below r checks it in the
// test trees. An Fr holding r itself is a value no operation makes.
TEST(ScalarFieldContracts, UnreducedOperandsAreCaught) {
  if (!KETVO_CONTRACTS_CHECKED) GTEST_SKIP() << "contract checks compiled out";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Fr bad = Fr::from_held_unchecked(ketvo::kModulusLimbs);
  const Fr one = Fr::one();
  const struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"mod_add, first",
       [&] {
         Fr out;
         ketvo::mod_add(&out, bad, one);
       }},
      {"mod_add, second",
       [&] {
         Fr out;
         ketvo::mod_add(&out, one, bad);
       }},
      {"mod_sub, first",
       [&] {
         Fr out;
         ketvo::mod_sub(&out, bad, one);
       }},
      {"mod_sub, second",
       [&] {
         Fr out;
         ketvo::mod_sub(&out, one, bad);
       }},
      {"mod_mul, first",
       [&] {
         Fr out;
         ketvo::mod_mul(&out, bad, one);
       }},
      {"mod_mul, second",
       [&] {
         Fr out;
         ketvo::mod_mul(&out, one, bad);
       }},
      {"mod_neg",
       [&] {
         Fr out = bad;
         ketvo::mod_neg(&out);
       }},
      {"mod_inverse",
       [&] {
         Fr out;
         ketvo::mod_inverse(&out, bad);
       }},
      {"mod_div_r_squared",
       [&] {
         Fr out;
         ketvo::mod_div_r_squared(&out, bad);
       }},
      {"mod_mul_r_squared_power",
       [&] {
         Fr out = bad;
         ketvo::mod_mul_r_squared_power(&out, 3);
       }},
      {"bn_to_32",
       [&] {
         Encoding out;
         ketvo::bn_to_32(bad, out);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.call(), "contract broken");
  }
  // The largest value that is an element passes every check.
  const Fr top = decoded(kRMinus1);
  Fr out;
  ketvo::mod_mul(&out, top, top);
  ketvo::mod_add(&out, top, top);
}

// is_zero reads every limb: an Fr whose only set bit is in any one limb, at
// either end of it, is not zero.
TEST(ScalarFieldZero, IsZeroReadsEveryLimb) {
  EXPECT_TRUE(Fr().is_zero());
  for (std::size_t limb = 0; limb < ketvo::kFrLimbs; ++limb) {
    for (const std::uint64_t bit : {std::uint64_t{1}, std::uint64_t{1} << 63}) {
      FrLimbs held{};
      held[limb] = bit;
      EXPECT_FALSE(Fr::from_held_unchecked(held).is_zero()) << "limb " << limb << ", " << bit;
    }
  }
}

// Every product runs on the path that is chosen, and on no other: the two
// paths give the same limbs, so only the test build's counts tell them apart.
TEST(ScalarFieldPaths, EachProductRunsOnThePathChosen) {
  const Fr a = decoded("1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffd");
  for (const ketvo::FieldPath path : ketvo_test::runnable_field_paths()) {
    SCOPED_TRACE(ketvo_test::field_path_name(path));
    const ketvo_test::SelectedFieldPath selected(path);
    ASSERT_TRUE(selected.selected());
    const std::uint64_t mulx = ketvo::field_products_on(ketvo::FieldPath::kMulxAdx);
    const std::uint64_t portable = ketvo::field_products_on(ketvo::FieldPath::kPortable);
    Fr out;
    ketvo::mod_mul(&out, a, a);
    ketvo::mod_mul(&out, out, a);
    const bool on_mulx = path == ketvo::FieldPath::kMulxAdx;
    EXPECT_EQ(ketvo::field_products_on(ketvo::FieldPath::kMulxAdx) - mulx, on_mulx ? 2U : 0U);
    EXPECT_EQ(ketvo::field_products_on(ketvo::FieldPath::kPortable) - portable, on_mulx ? 0U : 2U);
  }
}

}  // namespace
