#include "montgomery_field.h"

namespace ketvo {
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

}  // namespace

std::int32_t make_montgomery(const BIGNUM* r, BN_CTX* ctx, Montgomery* out) noexcept {
  if (BN_num_bits(r) > kRBits || !BN_is_odd(r)) return -1;
  Montgomery made{BnMont(BN_MONT_CTX_new()), Bn(BN_new()), Bn(BN_new()), Bn(BN_new())};
  Bn r_mod(BN_new());
  if (!made.ctx || !made.rr || !made.rrr || !made.r_shifted || !r_mod) return -1;
  if (BN_lshift(made.r_shifted.get(), r, kRBits) != 1) return -1;
  if (BN_MONT_CTX_set(made.ctx.get(), r, ctx) != 1) return -1;
  if (montgomery_one(r_mod.get(), made, ctx) != 0) return -1;
  if (check_r_is_2_256(r_mod.get(), r, ctx) != 0) return -1;
  if (to_montgomery(made.rr.get(), r_mod.get(), made, ctx) != 0) return -1;
  if (to_montgomery(made.rrr.get(), made.rr.get(), made, ctx) != 0) return -1;
  *out = std::move(made);
  return 0;
}

std::int32_t mont_mul(BIGNUM* out, const BIGNUM* a, const BIGNUM* b, const Montgomery& field,
                      BN_CTX* ctx) noexcept {
  return BN_mod_mul_montgomery(out, a, b, field.ctx.get(), ctx) == 1 ? 0 : -1;
}

std::int32_t to_montgomery(BIGNUM* out, const BIGNUM* a, const Montgomery& field,
                           BN_CTX* ctx) noexcept {
  return BN_to_montgomery(out, a, field.ctx.get(), ctx) == 1 ? 0 : -1;
}

std::int32_t montgomery_one(BIGNUM* out, const Montgomery& field, BN_CTX* ctx) noexcept {
  return BN_to_montgomery(out, BN_value_one(), field.ctx.get(), ctx) == 1 ? 0 : -1;
}

// Montgomery reduction gives v·R^-1 mod r once v is below r·R, which a few
// subtractions of r·R reach (v < 2^512 < 3·r·R); a multiplication by R^3 then
// gives v·R.
std::int32_t reduce_uniform_to_montgomery(BIGNUM* out, std::span<const std::uint8_t, 64> uniform,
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
  return mont_mul(out, reduced, field.rrr.get(), field, ctx);
}

}  // namespace ketvo
