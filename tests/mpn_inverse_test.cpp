// SPDX-License-Identifier: Apache-2.0
// Inversion through GMP's mpn_gcdext, compared with OpenSSL's BN_mod_inverse
// (a different algorithm in a different library) at the values where the
// limb handling decides the result, on a seeded sweep of random values, and
// on moduli of every limb count, prime and composite.
#include "mpn_inverse.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "ownership.h"
#include "scalar_field.h"
#include "test_support.h"

namespace {

using ketvo::Bn;

Bn from_hex_text(const char* hex) {
  BIGNUM* bn = nullptr;
  if (BN_hex2bn(&bn, hex) == 0) return nullptr;
  return Bn(bn);
}

std::string hex_of(const BIGNUM* bn) {
  if (bn == nullptr) return "(null)";
  char* text = BN_bn2hex(bn);
  std::string s = text;
  OPENSSL_free(text);
  return s;
}

class MpnInverseTest : public ::testing::Test {
 protected:
  // Inverts |a| both ways modulo |m| and checks that the results agree: the
  // same value, or both refuse. Returns whether an inverse exists.
  bool expect_same_as_openssl(const BIGNUM* a, const BIGNUM* m) {
    SCOPED_TRACE("a = " + hex_of(a) + ", m = " + hex_of(m));
    Bn expected(BN_mod_inverse(nullptr, a, m, ctx_.get()));
    Bn got(BN_new());
    EXPECT_TRUE(got != nullptr);
    if (got == nullptr) return false;
    const std::int32_t status = ketvo::mpn_mod_inverse(got.get(), a, m);
    if (expected == nullptr) {
      EXPECT_EQ(status, -1) << "OpenSSL finds no inverse";
      return false;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(hex_of(got.get()), hex_of(expected.get()));
    return true;
  }

  // A uniform value below |m|, from the seeded generator.
  Bn random_below(const BIGNUM* m, int bits) {
    std::array<std::uint8_t, 32> bytes{};
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng_());
    Bn v(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!v || !keep_low_bits(v.get(), bits) || BN_nnmod(v.get(), v.get(), m, ctx_.get()) != 1) {
      return nullptr;
    }
    return v;
  }

  // BN_mask_bits refuses a number that is already shorter than |bits|.
  static bool keep_low_bits(BIGNUM* v, int bits) {
    return BN_num_bits(v) <= bits || BN_mask_bits(v, bits) == 1;
  }

  ketvo::BnCtx ctx_{BN_CTX_new()};
  Bn r_ = ketvo::load_modulus();
  std::mt19937_64 rng_{0x6b6574766f};  // fixed, so a failure replays
};

// 1 and r - 1 are their own inverses, 2 and (r + 1) / 2 are each other's;
// the rest have limbs of zero at the bottom, the top or in between, or are
// the largest and smallest values of each limb count.
TEST_F(MpnInverseTest, EdgeValuesMatchOpenSsl) {
  const char* const values[] = {
      "1",
      "2",
      "3",
      "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000000",  // r - 1
      "73eda753299d7d483339d80809a1d80553bda402fffe5bfefffffffeffffffff",  // r - 2
      "39f6d3a994cebea4199cec0404d0ec02a9ded2017fff2dff7fffffff80000001",  // (r + 1) / 2
      "73eda753299d7d483339d80809a1d80553bda402fffe5bfdffffffff00000001",  // r - 2^64
      "ffffffffffffffff",                                                  // one full limb
      "10000000000000000",                                                 // 2^64
      "100000000000000000000000000000000",                                 // 2^128
      "1000000000000000000000000000000000000000000000000",                 // 2^192
      "ffffffffffffffffffffffffffffffffffffffffffffffff",                  // 2^192 - 1
      "1000000000000000000000000000000000000000000000000000000000000000",  // 2^252
      "73eda753299d7d48000000000000000000000000000000000000000000000000",  // zero low limbs
      "73eda753299d7d48000000000000000000000000000000000000000000000001",
      "7000000000000000000000000000000000000000000000000000000000000001",  // zero middle limbs
      "73eda753299d7d483339d80809a1d80553bda402fffe5bfe0000000000000000",  // r - 1, low limb
                                                                           // cleared
  };
  for (const char* hex : values) {
    Bn a = from_hex_text(hex);
    ASSERT_TRUE(a);
    ASSERT_LT(BN_cmp(a.get(), r_.get()), 0) << hex;
    EXPECT_TRUE(expect_same_as_openssl(a.get(), r_.get()));
  }
}

TEST_F(MpnInverseTest, KnownInversesModuloR) {
  struct Case {
    const char* a;
    const char* inverse;
  };
  const Case cases[] = {
      {"1", "01"},
      {"2", "39F6D3A994CEBEA4199CEC0404D0EC02A9DED2017FFF2DFF7FFFFFFF80000001"},
      {"39F6D3A994CEBEA4199CEC0404D0EC02A9DED2017FFF2DFF7FFFFFFF80000001", "02"},
      {"73EDA753299D7D483339D80809A1D80553BDA402FFFE5BFEFFFFFFFF00000000",
       "73EDA753299D7D483339D80809A1D80553BDA402FFFE5BFEFFFFFFFF00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    Bn a = from_hex_text(c.a);
    Bn got(BN_new());
    ASSERT_TRUE(a && got);
    ASSERT_EQ(ketvo::mpn_mod_inverse(got.get(), a.get(), r_.get()), 0);
    EXPECT_EQ(hex_of(got.get()), c.inverse);
  }
}

// Random residues of every size, and with single limbs forced to zero, which
// is where the limb counts passed to mpn_gcdext change.
TEST_F(MpnInverseTest, SeededSweepMatchesOpenSsl) {
  for (int i = 0; i < 20000; ++i) {
    const int bits = 1 + static_cast<int>(rng_() % 255);
    Bn a = random_below(r_.get(), bits);
    ASSERT_TRUE(a);
    if (i % 4 == 0) {
      // Clear one 64-bit limb of the value.
      const int limb = static_cast<int>(rng_() % 4);
      for (int bit = 64 * limb; bit < 64 * limb + 64; ++bit) {
        if (BN_is_bit_set(a.get(), bit)) {
          ASSERT_EQ(BN_clear_bit(a.get(), bit), 1);
        }
      }
    }
    if (BN_is_zero(a.get())) continue;
    ASSERT_TRUE(expect_same_as_openssl(a.get(), r_.get())) << "iteration " << i;
  }
}

// Odd and even moduli of 2 to 256 bits, with values that share a factor with
// the modulus now and then: the result, or the refusal, is OpenSSL's.
TEST_F(MpnInverseTest, ModuliOfEveryLimbCountMatchOpenSsl) {
  int with_inverse = 0;
  int without = 0;
  for (int i = 0; i < 4000; ++i) {
    const int bits = 2 + static_cast<int>(rng_() % 255);
    Bn m = random_below(r_.get(), 256);
    ASSERT_TRUE(m);
    ASSERT_TRUE(keep_low_bits(m.get(), bits));
    ASSERT_EQ(BN_set_bit(m.get(), bits - 1), 1);  // exactly |bits| bits
    if (i % 2 == 0) {
      ASSERT_EQ(BN_set_bit(m.get(), 0), 1);
    }
    Bn a = random_below(m.get(), 256);
    ASSERT_TRUE(a);
    if (BN_is_zero(a.get())) continue;
    if (expect_same_as_openssl(a.get(), m.get())) {
      ++with_inverse;
    } else {
      ++without;
    }
  }
  // Both outcomes were reached, so neither branch went untested.
  EXPECT_GT(with_inverse, 1000);
  EXPECT_GT(without, 100);
}

// Operands outside [1, m), moduli over 256 bits or of no use, refused; the
// operands themselves are only read.
TEST_F(MpnInverseTest, RefusesOperandsOutOfRange) {
  Bn zero(BN_new());
  Bn one = from_hex_text("1");
  Bn r_plus_1 = from_hex_text("73eda753299d7d483339d80809a1d80553bda402fffe5bff0000000000000002");
  Bn big = from_hex_text(
      "1"
      "0000000000000000000000000000000000000000000000000000000000000001");
  Bn minus_one = from_hex_text("-1");
  Bn out(BN_new());
  ASSERT_TRUE(zero && one && r_plus_1 && big && minus_one && out);
  EXPECT_EQ(ketvo::mpn_mod_inverse(out.get(), zero.get(), r_.get()), -1);
  EXPECT_EQ(ketvo::mpn_mod_inverse(out.get(), r_.get(), r_.get()), -1);
  EXPECT_EQ(ketvo::mpn_mod_inverse(out.get(), r_plus_1.get(), r_.get()), -1);
  EXPECT_EQ(ketvo::mpn_mod_inverse(out.get(), minus_one.get(), r_.get()), -1);
  EXPECT_EQ(ketvo::mpn_mod_inverse(out.get(), one.get(), big.get()), -1) << "257-bit modulus";
  EXPECT_EQ(ketvo::mpn_mod_inverse(out.get(), one.get(), one.get()), -1);
  EXPECT_EQ(ketvo::mpn_mod_inverse(out.get(), one.get(), zero.get()), -1);
  EXPECT_EQ(hex_of(r_.get()), "73EDA753299D7D483339D80809A1D80553BDA402FFFE5BFEFFFFFFFF00000001");
}

TEST_F(MpnInverseTest, OperandsAreLeftUnchanged) {
  Bn a = from_hex_text("73eda753299d7d483339d80809a1d80553bda402fffe5bfefffffffeffffffff");
  Bn out(BN_new());
  ASSERT_TRUE(a && out);
  ASSERT_EQ(ketvo::mpn_mod_inverse(out.get(), a.get(), r_.get()), 0);
  EXPECT_EQ(hex_of(a.get()), "73EDA753299D7D483339D80809A1D80553BDA402FFFE5BFEFFFFFFFEFFFFFFFF");
  EXPECT_EQ(hex_of(r_.get()), "73EDA753299D7D483339D80809A1D80553BDA402FFFE5BFEFFFFFFFF00000001");
}

}  // namespace
