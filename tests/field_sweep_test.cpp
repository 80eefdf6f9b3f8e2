// SPDX-License-Identifier: Apache-2.0
// Every operation of the field against OpenSSL's big numbers (a different
// representation, reduction and inversion, in a different library) on a
// seeded sweep: random values, and the edge values where limbs carry, run
// short or wrap (0, 1, r - 1, r, r + 1, 2r, 2^255, 2^256 - 1, values with zero
// limbs), as 32 bytes of input, as 64 uniform bytes and as held forms. Each
// test runs on every path of the field's products this build and CPU can
// take (mulx with two carry chains, portable C).
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "field_paths.h"
#include "openssl_owners.h"
#include "scalar_field.h"
#include "test_support.h"

namespace {

using ketvo::Fr;
using ketvo::FrLimbs;

using ketvo_test::Bn;
using Encoding = std::array<std::uint8_t, ketvo::kFrBytes>;
using Uniform = std::array<std::uint8_t, ketvo::kFrUniformBytes>;

Bn bn_of(const std::uint8_t* bytes, std::size_t len) {
  return Bn(BN_bin2bn(bytes, static_cast<int>(len), nullptr));
}

std::string hex_of(const BIGNUM* v) {
  Encoding out{};
  EXPECT_EQ(BN_bn2binpad(v, out.data(), static_cast<int>(out.size())), 32);
  return ketvo_test::to_hex(out.data(), out.size());
}

std::string hex_of(const Fr& a) {
  Encoding out;
  ketvo::bn_to_32(a, out);
  return ketvo_test::to_hex(out.data(), out.size());
}

class FieldSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    BIGNUM* r = nullptr;
    ASSERT_EQ(BN_hex2bn(&r, ketvo::kModulusHex), 64);
    r_.reset(r);
    ASSERT_TRUE(ctx_ && r_inverse_);
    Bn big_r(BN_new());
    ASSERT_TRUE(big_r && BN_set_bit(big_r.get(), 256));
    ASSERT_NE(BN_mod_inverse(r_inverse_.get(), big_r.get(), r_.get(), ctx_.get()), nullptr);
  }

  // The 64-byte inputs of the uniform reductions: halves from the edge
  // values in every combination, then |random_count| seeded random ones.
  std::vector<Uniform> uniform_inputs(std::size_t random_count) {
    const std::vector<Encoding> values = inputs(0);
    std::vector<Uniform> out;
    for (const Encoding& hi : values) {
      for (const Encoding& lo : values) {
        Uniform u;
        std::copy(hi.begin(), hi.end(), u.begin());
        std::copy(lo.begin(), lo.end(), u.begin() + 32);
        out.push_back(u);
      }
    }
    for (std::size_t i = 0; i < random_count; ++i) {
      Uniform u;
      for (auto& b : u) b = static_cast<std::uint8_t>(rng_());
      out.push_back(u);
    }
    return out;
  }

  // The 32-byte inputs of the sweep: edge values first, then seeded random
  // ones, a quarter of them with one limb cleared or filled.
  std::vector<Encoding> inputs(std::size_t random_count) {
    std::vector<Encoding> out;
    for (const char* hex : kEdgeHex) {
      Bn v;
      BIGNUM* raw = nullptr;
      EXPECT_GT(BN_hex2bn(&raw, hex), 0) << hex;
      v.reset(raw);
      Encoding e{};
      EXPECT_EQ(BN_bn2binpad(v.get(), e.data(), 32), 32) << hex;
      out.push_back(e);
    }
    for (std::size_t i = 0; i < random_count; ++i) {
      Encoding e;
      for (auto& b : e) b = static_cast<std::uint8_t>(rng_());
      if (i % 4 == 0) {
        const std::size_t limb = rng_() % 4;  // counted from the least significant end
        const std::uint8_t fill = (i % 8 == 0) ? 0x00 : 0xff;
        std::fill(e.end() - 8 * (limb + 1), e.end() - 8 * limb, fill);
      }
      out.push_back(e);
    }
    return out;
  }

  // v mod r by OpenSSL.
  Bn residue(const std::uint8_t* bytes, std::size_t len) {
    Bn v = bn_of(bytes, len);
    EXPECT_TRUE(v && BN_nnmod(v.get(), v.get(), r_.get(), ctx_.get()) == 1);
    return v;
  }

  // Runs |check| once on each field path.
  template <class Check>
  void on_every_path(Check check) {
    for (const ketvo::FieldPath path : ketvo_test::runnable_field_paths()) {
      const ketvo_test::SelectedFieldPath selected(path);
      ASSERT_TRUE(selected.selected());
      SCOPED_TRACE(std::string("field path ") + ketvo_test::field_path_name(path));
      check();
    }
  }

  // The held form |held| as the number it is.
  static Bn bn_of_held(const FrLimbs& held) {
    std::array<std::uint8_t, 32> le;
    for (std::size_t k = 0; k < 32; ++k) {
      le[k] = static_cast<std::uint8_t>(held[k / 8] >> (8 * (k % 8)));
    }
    return Bn(BN_lebin2bn(le.data(), 32, nullptr));
  }

  // Held forms below r: ones whose limbs sit at the ends of their range
  // (carries through every limb of a product), then seeded random ones, half
  // of them with a limb cleared.
  std::vector<FrLimbs> held_forms(int random_count) {
    const FrLimbs& r = ketvo::kModulusLimbs;
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    std::vector<FrLimbs> out = {{0, 0, 0, 0},
                                {1, 0, 0, 0},
                                {r[0] - 1, r[1], r[2], r[3]},  // r - 1
                                {r[0] - 2, r[1], r[2], r[3]},
                                {kAll, kAll, kAll, r[3] - 1},
                                {kAll, 0, kAll, 0},
                                {0, kAll, 0, r[3] - 1},
                                {0, 0, 0, std::uint64_t{1} << 62},
                                ketvo::kMontgomeryOne,
                                ketvo::kRSquared};
    for (int i = 0; i < random_count; ++i) {
      FrLimbs held;
      for (auto& limb : held) limb = rng_();
      held[3] %= r[3];
      if (i % 2 == 0) held[static_cast<std::size_t>(i / 2) % 4] = 0;
      out.push_back(held);
    }
    return out;
  }

  Fr decoded(const Encoding& e) {
    Fr out;
    ketvo::bn_from_32(e, &out);
    return out;
  }

  static constexpr const char* kEdgeHex[] = {
      "0",
      "1",
      "2",
      "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000000",  // r - 1
      "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001",  // r
      "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000002",  // r + 1
      "e7db4ea6533afa906673b0101343b00aa77b4805fffcb7fdfffffffe00000001",  // 2r - 1
      "e7db4ea6533afa906673b0101343b00aa77b4805fffcb7fdfffffffe00000002",  // 2r
      "e7db4ea6533afa906673b0101343b00aa77b4805fffcb7fdfffffffe00000003",  // 2r + 1
      "8000000000000000000000000000000000000000000000000000000000000000",  // 2^255
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // 2^256 - 1
      "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe",
      "ffffffffffffffff",                                                  // one limb
      "10000000000000000",                                                 // 2^64
      "100000000000000000000000000000000",                                 // 2^128
      "1000000000000000000000000000000000000000000000000",                 // 2^192
      "73eda753299d7d48000000000000000000000000000000000000000000000000",  // zero low limbs
      "7000000000000000000000000000000000000000000000000000000000000001",  // zero middle limbs
      "73eda753299d7d483339d80809a1d80553bda402fffe5bfe0000000000000000",
      "ffffffffffffffff0000000000000000ffffffffffffffff0000000000000000",
  };

  std::mt19937_64 rng_{0x6669656c64};  // fixed, so a failure replays
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx_{BN_CTX_new(), BN_CTX_free};
  Bn r_;
  Bn r_inverse_{BN_new()};  // 2^-256 mod r
};

// Decoding and encoding: 32 bytes read as their residue, and the residue
// written back as OpenSSL writes it.
TEST_F(FieldSweep, DecodingMatchesOpenSsl) {
  on_every_path([&] {
    for (const Encoding& e : inputs(4000)) {
      SCOPED_TRACE(ketvo_test::to_hex(e.data(), e.size()));
      EXPECT_EQ(hex_of(decoded(e)), hex_of(residue(e.data(), e.size()).get()));
    }
  });
}

// Sums, differences, products and negations of every pair of edge values
// and of seeded random pairs, each operand taken as the residue of its bytes.
TEST_F(FieldSweep, ArithmeticMatchesOpenSsl) {
  on_every_path([&] {
    const std::vector<Encoding> values = inputs(3000);
    const std::size_t edges = std::size(kEdgeHex);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < edges; ++i) {
      for (std::size_t j = 0; j < edges; ++j) pairs.emplace_back(i, j);
    }
    for (std::size_t i = 0; i < 6000; ++i) {
      pairs.emplace_back(rng_() % values.size(), rng_() % values.size());
    }
    Bn expected(BN_new());
    ASSERT_TRUE(expected);
    for (const auto& [i, j] : pairs) {
      const Encoding& ea = values[i];
      const Encoding& eb = values[j];
      SCOPED_TRACE(ketvo_test::to_hex(ea.data(), 32) + ", " + ketvo_test::to_hex(eb.data(), 32));
      const Fr a = decoded(ea);
      const Fr b = decoded(eb);
      const Bn ra = residue(ea.data(), 32);
      const Bn rb = residue(eb.data(), 32);
      Fr out;
      ketvo::mod_add(&out, a, b);
      ASSERT_EQ(BN_mod_add(expected.get(), ra.get(), rb.get(), r_.get(), ctx_.get()), 1);
      EXPECT_EQ(hex_of(out), hex_of(expected.get())) << "a + b";
      ketvo::mod_sub(&out, a, b);
      ASSERT_EQ(BN_mod_sub(expected.get(), ra.get(), rb.get(), r_.get(), ctx_.get()), 1);
      EXPECT_EQ(hex_of(out), hex_of(expected.get())) << "a - b";
      ketvo::mod_mul(&out, a, b);
      ASSERT_EQ(BN_mod_mul(expected.get(), ra.get(), rb.get(), r_.get(), ctx_.get()), 1);
      EXPECT_EQ(hex_of(out), hex_of(expected.get())) << "a * b";
      out = a;
      ketvo::mod_neg(&out);
      ASSERT_EQ(BN_mod_sub(expected.get(), r_.get(), ra.get(), r_.get(), ctx_.get()), 1);
      EXPECT_EQ(hex_of(out), hex_of(expected.get())) << "-a";
      EXPECT_EQ(a == b, BN_cmp(ra.get(), rb.get()) == 0);
      EXPECT_EQ(a.is_zero(), BN_is_zero(ra.get()) == 1);
    }
  });
}

// Inverses of the residues of the inputs, and of values whose held form has
// zero limbs at the bottom, the top or in between, which is where the limb
// counts that mpn_gcdext is given change. A held form h stands for h·R^-1.
TEST_F(FieldSweep, InversionMatchesOpenSsl) {
  on_every_path([&] {
    std::vector<Fr> values;
    for (const Encoding& e : inputs(20000)) values.push_back(decoded(e));
    for (int i = 0; i < 4000; ++i) {
      FrLimbs held;
      for (auto& limb : held) limb = rng_();
      held[3] %= ketvo::kModulusLimbs[3];  // below r
      held[static_cast<std::size_t>(i) % 3] = 0;
      if (i % 5 == 0) held[static_cast<std::size_t>(i + 1) % 3] = 0;
      values.push_back(Fr::from_held_unchecked(held));
    }
    int inverted = 0;
    Bn expected(BN_new());
    ASSERT_TRUE(expected);
    for (const Fr& a : values) {
      Encoding plain;
      ketvo::bn_to_32(a, plain);
      SCOPED_TRACE(ketvo_test::to_hex(plain.data(), plain.size()));
      const Bn ra = bn_of(plain.data(), plain.size());
      Fr out = Fr::one();
      const std::int32_t status = ketvo::mod_inverse(&out, a);
      if (BN_is_zero(ra.get())) {
        EXPECT_EQ(status, -1);
        EXPECT_EQ(out, Fr::one()) << "a refused inversion wrote its output";
        continue;
      }
      ASSERT_EQ(status, 0);
      ASSERT_NE(BN_mod_inverse(expected.get(), ra.get(), r_.get(), ctx_.get()), nullptr);
      EXPECT_EQ(hex_of(out), hex_of(expected.get()));
      ++inverted;
    }
    EXPECT_GT(inverted, 20000);
  });
}

// A held form with zero limbs is the value h·R^-1: the encoding takes the
// value out of the form as OpenSSL computes it.
TEST_F(FieldSweep, EncodingOfHeldFormsMatchesOpenSsl) {
  on_every_path([&] {
    Bn expected(BN_new());
    ASSERT_TRUE(expected);
    for (int i = 0; i < 2000; ++i) {
      FrLimbs held;
      for (auto& limb : held) limb = rng_();
      held[3] %= ketvo::kModulusLimbs[3];
      if (i % 2 == 0) held[static_cast<std::size_t>(i / 2) % 4] = 0;
      std::array<std::uint8_t, 32> le;
      for (std::size_t k = 0; k < 32; ++k)
        le[k] = static_cast<std::uint8_t>(held[k / 8] >> (8 * (k % 8)));
      const Bn h(BN_lebin2bn(le.data(), 32, nullptr));
      ASSERT_TRUE(h);
      ASSERT_EQ(BN_mod_mul(expected.get(), h.get(), r_inverse_.get(), r_.get(), ctx_.get()), 1);
      EXPECT_EQ(hex_of(Fr::from_held_unchecked(held)), hex_of(expected.get()));
    }
  });
}

// The 64 uniform bytes of hash_to_field as one 512-bit number: halves from
// the edge values in every combination, and seeded random bytes.
TEST_F(FieldSweep, UniformReductionMatchesOpenSsl) {
  on_every_path([&] {
    for (const Uniform& u : uniform_inputs(5000)) {
      SCOPED_TRACE(ketvo_test::to_hex(u.data(), u.size()));
      Fr out;
      ketvo::fr_from_uniform(u, &out);
      EXPECT_EQ(hex_of(out), hex_of(residue(u.data(), u.size()).get()));
    }
  });
}

// Products of held forms as they stand: h1·h2·R^-1 mod r, with the limb
// patterns that carry through every pass of a product.
TEST_F(FieldSweep, ProductsOfHeldFormsMatchOpenSsl) {
  on_every_path([&] {
    const std::vector<FrLimbs> held = held_forms(300);
    constexpr std::size_t kEdges = 10;  // the first held_forms, each with every other
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < held.size(); ++i) {
      for (std::size_t j = 0; j < kEdges; ++j) {
        pairs.emplace_back(i, j);
        pairs.emplace_back(j, i);
      }
    }
    for (int i = 0; i < 3000; ++i) pairs.emplace_back(rng_() % held.size(), rng_() % held.size());
    Bn expected(BN_new());
    ASSERT_TRUE(expected);
    for (const auto& [i, j] : pairs) {
      const Bn ha = bn_of_held(held[i]);
      const Bn hb = bn_of_held(held[j]);
      ASSERT_TRUE(ha && hb);
      ASSERT_EQ(BN_mod_mul(expected.get(), ha.get(), hb.get(), r_.get(), ctx_.get()), 1);
      ASSERT_EQ(BN_mod_mul(expected.get(), expected.get(), r_inverse_.get(), r_.get(), ctx_.get()),
                1);
      Fr out;
      ketvo::mod_mul(&out, Fr::from_held_unchecked(held[i]), Fr::from_held_unchecked(held[j]));
      const Bn got = bn_of_held(out.held());
      ASSERT_TRUE(got);
      EXPECT_EQ(BN_cmp(got.get(), expected.get()), 0)
          << hex_of(ha.get()) << " * " << hex_of(hb.get()) << ", held";
    }
  });
}

// The loops' forms over R^2: 64 uniform bytes to (v mod r) / R^2, an element
// divided by R^2, and an element multiplied by R^2n for n at and around the
// powers of two and the largest label counts.
TEST_F(FieldSweep, FormsOverRSquaredMatchOpenSsl) {
  on_every_path([&] {
    Bn r_inverse_squared(BN_new());
    Bn expected(BN_new());
    ASSERT_TRUE(r_inverse_squared && expected);
    ASSERT_EQ(BN_mod_sqr(r_inverse_squared.get(), r_inverse_.get(), r_.get(), ctx_.get()), 1);
    for (const Uniform& u : uniform_inputs(3000)) {
      SCOPED_TRACE(ketvo_test::to_hex(u.data(), u.size()));
      Fr out;
      ketvo::fr_from_uniform_over_r2(u, &out);
      const Bn v = residue(u.data(), u.size());
      ASSERT_EQ(BN_mod_mul(expected.get(), v.get(), r_inverse_squared.get(), r_.get(), ctx_.get()),
                1);
      EXPECT_EQ(hex_of(out), hex_of(expected.get())) << "uniform bytes over R^2";
    }

    const std::vector<Encoding> elements = inputs(500);
    for (const Encoding& e : elements) {
      SCOPED_TRACE(ketvo_test::to_hex(e.data(), e.size()));
      Fr out;
      ketvo::mod_div_r_squared(&out, decoded(e));
      const Bn v = residue(e.data(), e.size());
      ASSERT_EQ(BN_mod_mul(expected.get(), v.get(), r_inverse_squared.get(), r_.get(), ctx_.get()),
                1);
      EXPECT_EQ(hex_of(out), hex_of(expected.get())) << "a / R^2";
    }

    Bn r_squared(BN_new());
    Bn n_bn(BN_new());
    Bn power(BN_new());
    ASSERT_TRUE(r_squared && n_bn && power);
    ASSERT_EQ(BN_set_bit(r_squared.get(), 512), 1);
    ASSERT_EQ(BN_nnmod(r_squared.get(), r_squared.get(), r_.get(), ctx_.get()), 1);
    const std::uint64_t counts[] = {0,     1,     2,       3,          4,           5,
                                    7,     8,     255,     256,        4095,        4096,
                                    65535, 65536, 1 << 20, 0xffffffff, 0x100000000, ~0ull};
    for (const std::uint64_t n : counts) {
      for (std::size_t k = 0; k < 4; ++k) {
        const Encoding& e = elements[(n + k * 7) % elements.size()];
        SCOPED_TRACE("n = " + std::to_string(n) + ", a = " + ketvo_test::to_hex(e.data(), 32));
        Fr a = decoded(e);
        ketvo::mod_mul_r_squared_power(&a, n);
        ASSERT_EQ(BN_set_word(n_bn.get(), n), 1);
        ASSERT_EQ(BN_mod_exp(power.get(), r_squared.get(), n_bn.get(), r_.get(), ctx_.get()), 1);
        const Bn v = residue(e.data(), e.size());
        ASSERT_EQ(BN_mod_mul(expected.get(), v.get(), power.get(), r_.get(), ctx_.get()), 1);
        EXPECT_EQ(hex_of(a), hex_of(expected.get())) << "a * R^2n";
      }
    }
  });
}

}  // namespace
