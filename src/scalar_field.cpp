// SPDX-License-Identifier: Apache-2.0
#include "scalar_field.h"

#include <algorithm>

#include "mpn_inverse.h"

namespace ketvo {
namespace {

using BinaryOp = int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*);

std::int32_t run_binary(BinaryOp op, Bn* out, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                        BN_CTX* ctx) noexcept {
  Bn result(BN_new());
  if (!result) return -1;
  if (op(result.get(), a, b, m, ctx) != 1) return -1;
  *out = std::move(result);
  return 0;
}

}  // namespace

Bn load_modulus() noexcept {
  BIGNUM* r = nullptr;
  if (BN_hex2bn(&r, kModulusHex) == 0) return nullptr;
  return Bn(r);
}

std::int32_t mod_add(Bn* out, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                     BN_CTX* ctx) noexcept {
  return run_binary(BN_mod_add, out, a, b, m, ctx);
}

std::int32_t mod_mul(Bn* out, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                     BN_CTX* ctx) noexcept {
  return run_binary(BN_mod_mul, out, a, b, m, ctx);
}

std::int32_t mod_sub(Bn* out, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                     BN_CTX* ctx) noexcept {
  return run_binary(BN_mod_sub, out, a, b, m, ctx);
}

// The callers' operands are already reduced; any other is reduced first, in
// a temporary that is cleared before it returns to the context.
std::int32_t mod_inverse(Bn* out, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) noexcept {
  Bn result(BN_new());
  if (!result) return -1;
  if (BN_is_zero(m)) return -1;
  if (BN_ucmp(a, m) < 0) {
    if (mpn_mod_inverse(result.get(), a, m) != 0) return -1;
  } else {
    CtxFrame frame(ctx);
    BIGNUM* residue = BN_CTX_get(ctx);
    if (residue == nullptr) return -1;
    const bool reduced = BN_nnmod(residue, a, m, ctx) == 1;
    const std::int32_t status = reduced ? mpn_mod_inverse(result.get(), residue, m) : -1;
    BN_clear(residue);
    if (status != 0) return -1;
  }
  *out = std::move(result);
  return 0;
}

std::int32_t mod_neg(BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) noexcept {
  Bn m_copy(BN_dup(m));
  if (!m_copy) return -1;
  return BN_mod_sub(a, m_copy.get(), a, m, ctx) == 1 ? 0 : -1;
}

std::int32_t reduce_few(BIGNUM* a, const BIGNUM* m) noexcept {
  if (BN_is_negative(a) || BN_is_zero(m)) return -1;
  while (BN_ucmp(a, m) >= 0) {
    if (BN_usub(a, a, m) != 1) return -1;
  }
  return 0;
}

std::int32_t bn_to_32(const BIGNUM* a, std::span<std::uint8_t, kFrBytes> out) noexcept {
  const int bits = BN_num_bits(a);
  if (bits > 8 * static_cast<int>(kFrBytes)) return -1;
  const std::size_t significant = (static_cast<std::size_t>(bits) + 7) / 8;
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  BN_bn2bin(a, out.data() + (kFrBytes - significant));
  return 0;
}

Bn bn_from_32(std::span<const std::uint8_t, kFrBytes> in) noexcept {
  return Bn(BN_bin2bn(in.data(), static_cast<int>(in.size()), nullptr));
}

}  // namespace ketvo
