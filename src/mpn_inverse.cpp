#include "mpn_inverse.h"

#include <gmp.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>

namespace ketvo {
namespace {

static_assert(GMP_NAIL_BITS == 0, "limbs are filled with whole bytes");

constexpr std::size_t kBytes = kMpnInverseMaxBits / 8;
constexpr std::size_t kLimbBytes = sizeof(mp_limb_t);
constexpr mp_size_t kLimbs = static_cast<mp_size_t>(kBytes / kLimbBytes);
static_assert(kBytes % kLimbBytes == 0, "a 256-bit value is a whole number of limbs");

// Everything one inversion works on. mpn_gcdext(g, s, &sn, u, un, v, vn)
// destroys both operands and one limb beyond each ({u, un + 1}, {v, vn + 1}),
// needs room for vn limbs of g and un + 1 limbs of s. u = a + m may carry
// into limb kLimbs, so un is at most kLimbs + 1. The values are a and its
// inverse, so the whole record is wiped when it goes.
struct Scratch {
  mp_limb_t u[kLimbs + 2];
  mp_limb_t v[kLimbs + 1];
  mp_limb_t modulus[kLimbs];
  mp_limb_t g[kLimbs];
  mp_limb_t s[kLimbs + 2];
  mp_limb_t result[kLimbs];
  unsigned char bytes[kBytes];

  Scratch() noexcept = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { OPENSSL_cleanse(this, sizeof(*this)); }
};

// Reads |x| < 2^256 into kLimbs little-endian limbs through |bytes|.
std::int32_t load_limbs(const BIGNUM* x, unsigned char* bytes, mp_limb_t* limbs) noexcept {
  if (BN_bn2lebinpad(x, bytes, static_cast<int>(kBytes)) != static_cast<int>(kBytes)) return -1;
  for (mp_size_t i = 0; i < kLimbs; ++i) {
    mp_limb_t limb = 0;
    for (std::size_t j = kLimbBytes; j-- > 0;) {
      limb = (limb << 8) | bytes[static_cast<std::size_t>(i) * kLimbBytes + j];
    }
    limbs[i] = limb;
  }
  return 0;
}

std::int32_t store_limbs(const mp_limb_t* limbs, unsigned char* bytes, BIGNUM* out) noexcept {
  for (mp_size_t i = 0; i < kLimbs; ++i) {
    mp_limb_t limb = limbs[i];
    for (std::size_t j = 0; j < kLimbBytes; ++j) {
      bytes[static_cast<std::size_t>(i) * kLimbBytes + j] = static_cast<unsigned char>(limb);
      limb >>= 8;
    }
  }
  return BN_lebin2bn(bytes, static_cast<int>(kBytes), out) == nullptr ? -1 : 0;
}

// The number of limbs up to and including the highest non-zero one.
mp_size_t significant(const mp_limb_t* limbs, mp_size_t n) noexcept {
  while (n > 0 && limbs[n - 1] == 0) --n;
  return n;
}

}  // namespace

// With u = a + m and v = m, mpn_gcdext finds g = gcd(u, v) and s with
// g = u·s + m·t, so when g is 1, s is the inverse of u, and so of a, modulo
// m. Using a + m rather than a keeps u at least as long as v, which the call
// requires, whatever the high limbs of a are. |s| < m / 2 (or s = 1), and
// a negative s stands for m - |s|.
std::int32_t mpn_mod_inverse(BIGNUM* out, const BIGNUM* a, const BIGNUM* m) noexcept {
  if (BN_is_negative(a) || BN_is_zero(a) || BN_is_negative(m) ||
      BN_num_bits(m) > kMpnInverseMaxBits || BN_ucmp(a, m) >= 0) {
    return -1;
  }
  Scratch w{};  // zeroed, so that no limb GMP may read is left undefined
  if (load_limbs(m, w.bytes, w.modulus) != 0 || load_limbs(a, w.bytes, w.u) != 0) return -1;
  std::copy(w.modulus, w.modulus + kLimbs, w.v);
  w.u[kLimbs] = mpn_add_n(w.u, w.u, w.v, kLimbs);
  const mp_size_t vn = significant(w.v, kLimbs);  // m > a > 0, so vn > 0
  const mp_size_t un = significant(w.u, kLimbs + 1);
  mp_size_t sn = 0;
  const mp_size_t gn = mpn_gcdext(w.g, w.s, &sn, w.u, un, w.v, vn);
  if (gn != 1 || w.g[0] != 1 || sn == 0) return -1;  // no inverse

  const mp_size_t s_limbs = sn < 0 ? -sn : sn;
  if (s_limbs > vn) return -1;  // |s| < m; never taken
  std::fill(w.result, w.result + kLimbs, mp_limb_t{0});
  std::copy(w.s, w.s + s_limbs, w.result);
  if (sn < 0) mpn_sub_n(w.result, w.modulus, w.result, kLimbs);
  return store_limbs(w.result, w.bytes, out);
}

}  // namespace ketvo
