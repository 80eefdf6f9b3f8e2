#include "montgomery_field.h"

namespace ketvo {
namespace {

constexpr int kRBits = 256;
constexpr std::size_t kHalfBytes = 32;

// Brings |a| < 2^256 below |r|; r is over 2^254 here, so at most two
// subtractions are needed.
std::int32_t reduce_below(BIGNUM* a, const BIGNUM* r) noexcept {
  while (BN_ucmp(a, r) >= 0) {
    if (BN_usub(a, a, r) != 1) return -1;
  }
  return 0;
}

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
  Montgomery made{BnMont(BN_MONT_CTX_new()), Bn(BN_new()), Bn(BN_new())};
  Bn r_mod(BN_new());
  if (!made.ctx || !made.rr || !made.rrr || !r_mod) return -1;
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

// v = hi·2^256 + lo, so v·R = hi·R^3·R^-1 + lo·R^2·R^-1 (mod r) with R = 2^256.
std::int32_t reduce_uniform_to_montgomery(BIGNUM* out, std::span<const std::uint8_t, 64> uniform,
                                          const BIGNUM* r, const Montgomery& field,
                                          BN_CTX* ctx) noexcept {
  CtxFrame frame(ctx);
  BIGNUM* hi = BN_CTX_get(ctx);
  BIGNUM* lo = BN_CTX_get(ctx);
  BIGNUM* hi_part = BN_CTX_get(ctx);
  BIGNUM* lo_part = BN_CTX_get(ctx);
  if (lo_part == nullptr) return -1;  // BN_CTX_get fails for every later call once one fails
  if (BN_bin2bn(uniform.data(), kHalfBytes, hi) == nullptr) return -1;
  if (BN_bin2bn(uniform.data() + kHalfBytes, kHalfBytes, lo) == nullptr) return -1;
  if (reduce_below(hi, r) != 0 || reduce_below(lo, r) != 0) return -1;
  if (mont_mul(hi_part, hi, field.rrr.get(), field, ctx) != 0) return -1;
  if (mont_mul(lo_part, lo, field.rr.get(), field, ctx) != 0) return -1;
  return BN_mod_add_quick(out, hi_part, lo_part, r) == 1 ? 0 : -1;
}

}  // namespace ketvo
