// SPDX-License-Identifier: Apache-2.0
#include "field_limbs.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace ketvo {
namespace {

constexpr mp_size_t kLimbs = static_cast<mp_size_t>(kLimbCount);
constexpr std::size_t kLimbBytes = sizeof(mp_limb_t);
constexpr std::size_t kUniformLimbs = 64 / kLimbBytes;

// Reads |count| limbs from little-endian bytes.
void limbs_from_le(const std::uint8_t* bytes, std::size_t count, mp_limb_t* limbs) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    mp_limb_t limb = 0;
    for (std::size_t j = kLimbBytes; j-- > 0;) limb = (limb << 8) | bytes[i * kLimbBytes + j];
    limbs[i] = limb;
  }
}

// Reads |count| limbs from big-endian bytes: the last byte is the lowest.
void limbs_from_be(const std::uint8_t* bytes, std::size_t count, mp_limb_t* limbs) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* last = bytes + (count - i) * kLimbBytes;
    mp_limb_t limb = 0;
    for (std::size_t j = kLimbBytes; j > 0; --j) limb = (limb << 8) | last[-static_cast<long>(j)];
    limbs[i] = limb;
  }
}

}  // namespace

Limbs::~Limbs() { OPENSSL_cleanse(limb, sizeof(limb)); }

std::int32_t limbs_from_bn(const BIGNUM* a, Limbs* out) noexcept {
  if (BN_is_negative(a)) return -1;
  std::uint8_t bytes[kLimbValueBytes];
  const bool loaded = BN_bn2lebinpad(a, bytes, static_cast<int>(kLimbValueBytes)) ==
                      static_cast<int>(kLimbValueBytes);
  if (loaded) limbs_from_le(bytes, kLimbCount, out->limb);
  OPENSSL_cleanse(bytes, sizeof(bytes));
  return loaded ? 0 : -1;
}

std::int32_t limbs_to_bn(const Limbs& a, BIGNUM* out) noexcept {
  std::uint8_t bytes[kLimbValueBytes];
  limbs_to_32(a, bytes);
  const bool stored = BN_bin2bn(bytes, static_cast<int>(kLimbValueBytes), out) != nullptr;
  OPENSSL_cleanse(bytes, sizeof(bytes));
  return stored ? 0 : -1;
}

void limbs_to_32(const Limbs& a, std::span<std::uint8_t, kLimbValueBytes> out) noexcept {
  for (std::size_t i = 0; i < kLimbCount; ++i) {
    mp_limb_t limb = a.limb[i];
    std::uint8_t* last = out.data() + (kLimbCount - i) * kLimbBytes;
    for (std::size_t j = 1; j <= kLimbBytes; ++j) {
      *(last - j) = static_cast<std::uint8_t>(limb);
      limb >>= 8;
    }
  }
}

// mpn_tdiv_qr needs the divisor's top limb non-zero and a dividend at least
// as long; the quotient is not wanted but must have room.
std::int32_t reduce_uniform_limbs(std::span<const std::uint8_t, 64> uniform, const Limbs& m,
                                  Limbs* out) noexcept {
  const mp_size_t mn = significant_limbs(m.limb, kLimbs);
  if (mn == 0) return -1;
  struct Scratch {
    mp_limb_t v[kUniformLimbs];
    mp_limb_t q[kUniformLimbs + 1];
    mp_limb_t rem[kLimbCount];
    ~Scratch() { OPENSSL_cleanse(this, sizeof(*this)); }
  } w{};
  limbs_from_be(uniform.data(), kUniformLimbs, w.v);
  mpn_tdiv_qr(w.q, w.rem, 0, w.v, static_cast<mp_size_t>(kUniformLimbs), m.limb, mn);
  std::fill(out->limb, out->limb + kLimbCount, mp_limb_t{0});
  std::copy(w.rem, w.rem + mn, out->limb);
  return 0;
}

// a + b < 2m: one subtraction of m at most, needed when the sum carries out
// of the limbs or reaches m.
void add_mod_limbs(const Limbs& a, const Limbs& b, const Limbs& m, Limbs* out) noexcept {
  const mp_limb_t carry = mpn_add_n(out->limb, a.limb, b.limb, kLimbs);
  if (carry != 0 || mpn_cmp(out->limb, m.limb, kLimbs) >= 0) {
    mpn_sub_n(out->limb, out->limb, m.limb, kLimbs);
  }
}

bool limbs_are_zero(const Limbs& a) noexcept { return significant_limbs(a.limb, kLimbs) == 0; }

mp_size_t significant_limbs(const mp_limb_t* limbs, mp_size_t n) noexcept {
  while (n > 0 && limbs[n - 1] == 0) --n;
  return n;
}

}  // namespace ketvo
