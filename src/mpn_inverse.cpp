// SPDX-License-Identifier: Apache-2.0
#include "mpn_inverse.h"

#include <gmp.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>

namespace ketvo {
namespace {

constexpr mp_size_t kLimbs = static_cast<mp_size_t>(kLimbCount);
static_assert(kMpnInverseMaxBits == 8 * static_cast<int>(kLimbValueBytes));

// Everything one inversion works on. mpn_gcdext(g, s, &sn, u, un, v, vn)
// destroys both operands and one limb beyond each ({u, un + 1}, {v, vn + 1}),
// needs room for vn limbs of g and un + 1 limbs of s. u = a + m may carry
// into limb kLimbs, so un is at most kLimbs + 1. The values are a and its
// inverse, so the whole record is wiped when it goes.
struct Scratch {
  mp_limb_t u[kLimbs + 2];
  mp_limb_t v[kLimbs + 1];
  mp_limb_t g[kLimbs];
  mp_limb_t s[kLimbs + 2];

  Scratch() noexcept = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { OPENSSL_cleanse(this, sizeof(*this)); }
};

}  // namespace

// With u = a + m and v = m, mpn_gcdext finds g = gcd(u, v) and s with
// g = u·s + m·t, so when g is 1, s is the inverse of u, and so of a, modulo
// m. Using a + m rather than a keeps u at least as long as v, which the call
// requires, whatever the high limbs of a are. |s| < m / 2 (or s = 1), and
// a negative s stands for m - |s|.
std::int32_t limbs_mod_inverse(const Limbs& a, const Limbs& m, Limbs* out) noexcept {
  const mp_size_t vn = significant_limbs(m.limb, kLimbs);
  if (vn == 0 || limbs_are_zero(a) || mpn_cmp(a.limb, m.limb, kLimbs) >= 0) return -1;
  Scratch w{};  // zeroed, so that no limb GMP may read is left undefined
  std::copy(m.limb, m.limb + kLimbs, w.v);
  w.u[kLimbs] = mpn_add_n(w.u, a.limb, m.limb, kLimbs);
  const mp_size_t un = significant_limbs(w.u, kLimbs + 1);
  mp_size_t sn = 0;
  const mp_size_t gn = mpn_gcdext(w.g, w.s, &sn, w.u, un, w.v, vn);
  if (gn != 1 || w.g[0] != 1 || sn == 0) return -1;  // no inverse

  const mp_size_t s_limbs = sn < 0 ? -sn : sn;
  if (s_limbs > vn) return -1;  // |s| < m; never taken
  std::fill(out->limb, out->limb + kLimbs, mp_limb_t{0});
  std::copy(w.s, w.s + s_limbs, out->limb);
  if (sn < 0) mpn_sub_n(out->limb, m.limb, out->limb, kLimbs);
  return 0;
}

std::int32_t mpn_mod_inverse(BIGNUM* out, const BIGNUM* a, const BIGNUM* m) noexcept {
  if (BN_is_negative(a) || BN_is_zero(a) || BN_is_negative(m) ||
      BN_num_bits(m) > kMpnInverseMaxBits || BN_ucmp(a, m) >= 0) {
    return -1;
  }
  Limbs a_limbs, m_limbs, inverse;
  if (limbs_from_bn(m, &m_limbs) != 0 || limbs_from_bn(a, &a_limbs) != 0) return -1;
  if (limbs_mod_inverse(a_limbs, m_limbs, &inverse) != 0) return -1;
  return limbs_to_bn(inverse, out);
}

}  // namespace ketvo
