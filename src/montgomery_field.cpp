// SPDX-License-Identifier: Apache-2.0
#include "montgomery_field.h"

namespace ketvo {

// The one place that reaches the number inside a MontBn, for the operations
// of this file.
struct MontAccess {
  static BIGNUM* bn(MontBn& a) noexcept { return a.bn_.get(); }
  static const BIGNUM* bn(const MontBn& a) noexcept { return a.bn_.get(); }
};

namespace {

constexpr int kRBits = 256;

// The constants below assume OpenSSL's R is 2^256 for this modulus; checked
// once when they are made rather than taken on trust.
std::int32_t check_r_is_2_256(const BIGNUM* r_mod, const BIGNUM* r, BN_CTX* ctx) noexcept {
  CtxFrame frame(ctx);
  BIGNUM* expected = BN_CTX_get(ctx);
  if (expected == nullptr) return -1;
  if (BN_set_word(expected, 1) != 1 || BN_lshift(expected, expected, kRBits) != 1) return -1;
  if (BN_nnmod(expected, expected, r, ctx) != 1) return -1;
  return BN_cmp(expected, r_mod) == 0 ? 0 : -1;
}

// The constants are held as plain numbers: each is used as a factor whose
// extra R^-1 the Montgomery product it takes part in is meant to cancel.
std::int32_t mont_product(BIGNUM* out, const BIGNUM* a, const BIGNUM* b, const Montgomery& field,
                          BN_CTX* ctx) noexcept {
  return BN_mod_mul_montgomery(out, a, b, field.ctx.get(), ctx) == 1 ? 0 : -1;
}

}  // namespace

std::int32_t make_montgomery(const BIGNUM* r, BN_CTX* ctx, Montgomery* out) noexcept {
  if (BN_num_bits(r) > kRBits || !BN_is_odd(r)) return -1;
  Montgomery made{BnMont(BN_MONT_CTX_new()), Bn(BN_dup(r)), Bn(BN_new()), Bn(BN_new()),
                  Bn(BN_new())};
  Bn r_mod(BN_new());
  if (!made.ctx || !made.modulus || !made.rr || !made.rrr || !made.r_shifted || !r_mod) {
    return -1;
  }
  if (BN_lshift(made.r_shifted.get(), r, kRBits) != 1) return -1;
  if (BN_MONT_CTX_set(made.ctx.get(), r, ctx) != 1) return -1;
  if (BN_to_montgomery(r_mod.get(), BN_value_one(), made.ctx.get(), ctx) != 1) return -1;
  if (check_r_is_2_256(r_mod.get(), r, ctx) != 0) return -1;
  if (BN_to_montgomery(made.rr.get(), r_mod.get(), made.ctx.get(), ctx) != 1) return -1;
  if (BN_to_montgomery(made.rrr.get(), made.rr.get(), made.ctx.get(), ctx) != 1) return -1;
  *out = std::move(made);
  return 0;
}

std::int32_t to_montgomery(MontBn& out, const BIGNUM* a, const Montgomery& field,
                           BN_CTX* ctx) noexcept {
  return BN_to_montgomery(MontAccess::bn(out), a, field.ctx.get(), ctx) == 1 ? 0 : -1;
}

std::int32_t montgomery_one(MontBn& out, const Montgomery& field, BN_CTX* ctx) noexcept {
  return to_montgomery(out, BN_value_one(), field, ctx);
}

// Montgomery reduction gives v·R^-1 mod r once v is below r·R, which a few
// subtractions of r·R reach (v < 2^512 < 3·r·R); a multiplication by R^3 then
// gives v·R.
std::int32_t reduce_uniform_to_montgomery(MontBn& out, std::span<const std::uint8_t, 64> uniform,
                                          const Montgomery& field, BN_CTX* ctx) noexcept {
  CtxFrame frame(ctx);
  BIGNUM* v = BN_CTX_get(ctx);
  BIGNUM* reduced = BN_CTX_get(ctx);
  if (reduced == nullptr) return -1;  // BN_CTX_get fails for every later call once one fails
  if (BN_bin2bn(uniform.data(), static_cast<int>(uniform.size()), v) == nullptr) return -1;
  while (BN_ucmp(v, field.r_shifted.get()) >= 0) {
    if (BN_usub(v, v, field.r_shifted.get()) != 1) return -1;
  }
  if (BN_from_montgomery(reduced, v, field.ctx.get(), ctx) != 1) return -1;
  return mont_product(MontAccess::bn(out), reduced, field.rrr.get(), field, ctx);
}

std::int32_t mont_mul(MontBn& out, const MontBn& a, const MontBn& b, const Montgomery& field,
                      BN_CTX* ctx) noexcept {
  return mont_product(MontAccess::bn(out), MontAccess::bn(a), MontAccess::bn(b), field, ctx);
}

std::int32_t mul_out_of_form(BIGNUM* out, const MontBn& a, const BIGNUM* b, const Montgomery& field,
                             BN_CTX* ctx) noexcept {
  return mont_product(out, MontAccess::bn(a), b, field, ctx);
}

std::int32_t mont_add(MontBn& out, const MontBn& a, const MontBn& b,
                      const Montgomery& field) noexcept {
  return BN_mod_add_quick(MontAccess::bn(out), MontAccess::bn(a), MontAccess::bn(b),
                          field.modulus.get()) == 1
             ? 0
             : -1;
}

std::int32_t mont_sub(MontBn& out, const MontBn& a, const MontBn& b,
                      const Montgomery& field) noexcept {
  return BN_mod_sub_quick(MontAccess::bn(out), MontAccess::bn(a), MontAccess::bn(b),
                          field.modulus.get()) == 1
             ? 0
             : -1;
}

bool mont_is_zero(const MontBn& a) noexcept { return BN_is_zero(MontAccess::bn(a)); }

bool mont_equal(const MontBn& a, const MontBn& b) noexcept {
  return BN_cmp(MontAccess::bn(a), MontAccess::bn(b)) == 0;
}

}  // namespace ketvo
