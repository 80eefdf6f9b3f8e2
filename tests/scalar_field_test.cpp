// SPDX-License-Identifier: Apache-2.0
// Field arithmetic modulo r and the 32-byte encoding, at the values where
// carries, wrap-around and the 256-bit encoding bound decide the result.
// Every expected value is hex text computed outside this library (Python
// integers) and loaded with BN_hex2bn, so no expectation goes through the
// code under test.
#include "scalar_field.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "test_support.h"

namespace {

using ketvo::Bn;
using ketvo_test::to_hex;

constexpr const char kR[] = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";

Bn from_text(const char* hex) {
  BIGNUM* bn = nullptr;
  if (BN_hex2bn(&bn, hex) == 0) return nullptr;
  return Bn(bn);
}

// hex_of renders a number as 64 hex digits, or its plain hex text when it
// does not fit, so failures print the values side by side.
std::string hex_of(const BIGNUM* bn) {
  if (bn == nullptr) return "(null)";
  std::array<std::uint8_t, 32> out{};
  if (BN_bn2binpad(bn, out.data(), static_cast<int>(out.size())) < 0) {
    char* text = BN_bn2hex(bn);
    std::string s = text;
    OPENSSL_free(text);
    return s;
  }
  return to_hex(out.data(), out.size());
}

// One edge value and what each operation must make of it modulo r. A null
// |encoding| or |inverse| means the operation must fail.
struct EdgeValue {
  const char* name;
  const char* value;     // the operand, as hex text (may exceed r and 2^256)
  const char* encoding;  // bn_to_32(value)
  const char* reduced;   // value mod r
  const char* succ;      // (value + 1) mod r
  const char* pred;      // (value - 1) mod r
  const char* neg;       // (-value) mod r
  const char* square;    // value^2 mod r
  const char* inverse;   // value^-1 mod r
};

constexpr const char kZero[] = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr const char kOne[] = "0000000000000000000000000000000000000000000000000000000000000001";
constexpr const char kRMinus1[] =
    "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000000";

constexpr EdgeValue kEdgeValues[] = {
    {.name = "0",
     .value = "0",
     .encoding = kZero,
     .reduced = kZero,
     .succ = kOne,
     .pred = kRMinus1,
     .neg = kZero,
     .square = kZero,
     .inverse = nullptr},
    {.name = "1",
     .value = "1",
     .encoding = kOne,
     .reduced = kOne,
     .succ = "0000000000000000000000000000000000000000000000000000000000000002",
     .pred = kZero,
     .neg = kRMinus1,
     .square = kOne,
     .inverse = kOne},
    {.name = "2",
     .value = "2",
     .encoding = "0000000000000000000000000000000000000000000000000000000000000002",
     .reduced = "0000000000000000000000000000000000000000000000000000000000000002",
     .succ = "0000000000000000000000000000000000000000000000000000000000000003",
     .pred = kOne,
     .neg = "73eda753299d7d483339d80809a1d80553bda402fffe5bfefffffffeffffffff",
     .square = "0000000000000000000000000000000000000000000000000000000000000004",
     // (r + 1) / 2
     .inverse = "39f6d3a994cebea4199cec0404d0ec02a9ded2017fff2dff7fffffff80000001"},
    {.name = "r-1",
     .value = kRMinus1,
     // The modulus text with its final byte 0x01 turned into 0x00.
     .encoding = kRMinus1,
     .reduced = kRMinus1,
     .succ = kZero,
     .pred = "73eda753299d7d483339d80809a1d80553bda402fffe5bfefffffffeffffffff",
     .neg = kOne,
     .square = kOne,
     .inverse = kRMinus1},
    {.name = "r",
     .value = kR,
     // Encodes as r itself: the encoding never reduces.
     .encoding = kR,
     .reduced = kZero,
     .succ = kOne,
     .pred = kRMinus1,
     .neg = kZero,
     .square = kZero,
     .inverse = nullptr},
    {.name = "2^256-1",
     .value = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     .encoding = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     .reduced = "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffd",
     .succ = "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffe",
     .pred = "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffc",
     .neg = "5bc8f5f97cd877d899ad88181ce5880ffb38ec08fffb13fcfffffffd00000004",
     .square = "4aed1e796f6d717a05f44cbea27d71a9ce2121da878a281ec999e98bf3f29c73",
     .inverse = "5b617dac3a131c79ec77ae275a7df99f68907abce9c874c6759ad3be23855e94"},
    {.name = "2^256",
     .value = "10000000000000000000000000000000000000000000000000000000000000000",
     // 257 bits: one past what the encoding holds.
     .encoding = nullptr,
     .reduced = "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffe",
     .succ = "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001ffffffff",
     .pred = "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffd",
     .neg = "5bc8f5f97cd877d899ad88181ce5880ffb38ec08fffb13fcfffffffd00000003",
     .square = "0748d9d99f59ff1105d314967254398f2b6cedcb87925c23c999e990f3f29c6d",
     .inverse = "1bbe869330009d577204078a4f77266aab6fca8f09dc705f13f75b69fe75c040"},
};

class ScalarFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(r_ && one_ && zero_);
    ASSERT_EQ(BN_cmp(r_.get(), ketvo::load_modulus().get()), 0) << "the library's modulus is not r";
  }

  // expect_value checks that a successful operation stored |expected_hex|.
  static void expect_value(const char* op, std::int32_t status, const Bn& out,
                           const char* expected_hex) {
    SCOPED_TRACE(op);
    ASSERT_EQ(status, 0);
    ASSERT_NE(out, nullptr);
    Bn expected = from_text(expected_hex);
    EXPECT_EQ(BN_cmp(out.get(), expected.get()), 0)
        << "got " << hex_of(out.get()) << ", want " << expected_hex;
  }

  Bn r_ = from_text(kR);
  Bn one_ = from_text("1");
  Bn zero_ = from_text("0");
  ketvo::BnCtx ctx_{BN_CTX_new()};
};

TEST_F(ScalarFieldTest, EncodingAtTheEdges) {
  for (const EdgeValue& c : kEdgeValues) {
    SCOPED_TRACE(c.name);
    Bn value = from_text(c.value);
    ASSERT_NE(value, nullptr);
    std::array<std::uint8_t, 32> out;
    out.fill(0xa5);
    const std::int32_t status = ketvo::bn_to_32(value.get(), out);
    if (c.encoding == nullptr) {
      EXPECT_EQ(status, -1);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xa5; }))
          << "a refused encoding wrote " << to_hex(out.data(), out.size());
      continue;
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(to_hex(out.data(), out.size()), c.encoding);

    // Decoding gives the value back unreduced: r stays r, 2^256-1 stays.
    Bn decoded = ketvo::bn_from_32(out);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(BN_cmp(decoded.get(), value.get()), 0) << "decoded " << hex_of(decoded.get());
  }
}

TEST_F(ScalarFieldTest, ArithmeticAtTheEdges) {
  for (const EdgeValue& c : kEdgeValues) {
    SCOPED_TRACE(c.name);
    Bn v = from_text(c.value);
    ASSERT_NE(v, nullptr);
    const BIGNUM* r = r_.get();

    // Unreduced operands (r, 2^256-1, 2^256) come out reduced below r.
    Bn sum, product, difference, succ, pred, square, self_difference;
    expect_value("v + 0", ketvo::mod_add(&sum, v.get(), zero_.get(), r, ctx_.get()), sum,
                 c.reduced);
    expect_value("v * 1", ketvo::mod_mul(&product, v.get(), one_.get(), r, ctx_.get()), product,
                 c.reduced);
    expect_value("v - 0", ketvo::mod_sub(&difference, v.get(), zero_.get(), r, ctx_.get()),
                 difference, c.reduced);
    expect_value("v + 1", ketvo::mod_add(&succ, v.get(), one_.get(), r, ctx_.get()), succ, c.succ);
    expect_value("v - 1", ketvo::mod_sub(&pred, v.get(), one_.get(), r, ctx_.get()), pred, c.pred);
    expect_value("v * v", ketvo::mod_mul(&square, v.get(), v.get(), r, ctx_.get()), square,
                 c.square);
    expect_value("v - v", ketvo::mod_sub(&self_difference, v.get(), v.get(), r, ctx_.get()),
                 self_difference, kZero);

    Bn negated(BN_dup(v.get()));
    ketvo::BnCtx ctx(BN_CTX_new());
    ASSERT_TRUE(negated && ctx);
    ASSERT_EQ(ketvo::mod_neg(negated.get(), r, ctx.get()), 0);
    expect_value("-v", 0, negated, c.neg);

    Bn inverse;
    const std::int32_t status = ketvo::mod_inverse(&inverse, v.get(), r, ctx_.get());
    if (c.inverse == nullptr) {
      EXPECT_EQ(status, -1) << "a zero residue has no inverse";
      EXPECT_EQ(inverse, nullptr) << "a failed inverse wrote its slot";
    } else {
      expect_value("1 / v", status, inverse, c.inverse);
    }
  }
}

// The operands are only read: an operation never writes into a or b, even
// when the same number is passed as both.
TEST_F(ScalarFieldTest, OperandsAreLeftUnchanged) {
  Bn a = from_text("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
  Bn out;
  ASSERT_EQ(ketvo::mod_mul(&out, a.get(), a.get(), r_.get(), ctx_.get()), 0);
  ASSERT_EQ(ketvo::mod_add(&out, a.get(), a.get(), r_.get(), ctx_.get()), 0);
  ASSERT_EQ(ketvo::mod_sub(&out, a.get(), a.get(), r_.get(), ctx_.get()), 0);
  ASSERT_EQ(ketvo::mod_inverse(&out, a.get(), r_.get(), ctx_.get()), 0);
  EXPECT_EQ(hex_of(a.get()), "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
  EXPECT_EQ(hex_of(r_.get()), kR);
}

// A modulus of zero makes every OpenSSL call refuse, which reaches the
// failure path of each operation: the status is -1 and the caller's slot,
// preset to null or holding a number, keeps what it held.
TEST_F(ScalarFieldTest, FailedOperationLeavesTheSlotAsItWas) {
  using BinaryOp =
      std::int32_t (*)(Bn*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*) noexcept;
  struct Case {
    const char* name;
    BinaryOp op;
  };
  const Case cases[] = {
      {"mod_add", ketvo::mod_add}, {"mod_mul", ketvo::mod_mul}, {"mod_sub", ketvo::mod_sub}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bn null_slot;
    EXPECT_EQ(c.op(&null_slot, one_.get(), one_.get(), zero_.get(), ctx_.get()), -1);
    EXPECT_EQ(null_slot, nullptr);

    Bn held = from_text("1234");
    const BIGNUM* held_ptr = held.get();
    EXPECT_EQ(c.op(&held, one_.get(), one_.get(), zero_.get(), ctx_.get()), -1);
    EXPECT_EQ(held.get(), held_ptr);
    EXPECT_EQ(hex_of(held.get()),
              "0000000000000000000000000000000000000000000000000000000000001234");
  }

  Bn held = from_text("1234");
  const BIGNUM* held_ptr = held.get();
  EXPECT_EQ(ketvo::mod_inverse(&held, zero_.get(), r_.get(), ctx_.get()), -1);
  EXPECT_EQ(held.get(), held_ptr);

  ketvo::BnCtx ctx(BN_CTX_new());
  Bn operand = from_text("5");
  EXPECT_EQ(ketvo::mod_neg(operand.get(), zero_.get(), ctx.get()), -1);
}

}  // namespace
