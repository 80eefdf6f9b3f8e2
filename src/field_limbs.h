// SPDX-License-Identifier: Apache-2.0
// Values of at most 256 bits as GMP limbs on the stack, for the steps that
// need no big number at all: the reduction of 64 uniform bytes, a sum, and
// the inversion (mpn_inverse.h). The mpn layer works on limbs it is given and,
// for operands this small, keeps its temporaries on the stack, so none of
// these steps allocates.
#pragma once

#include <gmp.h>
#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace ketvo {

inline constexpr std::size_t kLimbValueBytes = 32;
inline constexpr std::size_t kLimbCount = kLimbValueBytes / sizeof(mp_limb_t);
static_assert(kLimbValueBytes % sizeof(mp_limb_t) == 0, "256 bits are a whole number of limbs");
static_assert(GMP_NAIL_BITS == 0, "limbs are filled with whole bytes");

// A value below 2^256, least significant limb first. Most of them are gamma,
// a user key or a sum with gamma, so every one is wiped when it goes.
struct Limbs {
  mp_limb_t limb[kLimbCount] = {};

  Limbs() noexcept = default;
  Limbs(const Limbs&) = delete;
  Limbs& operator=(const Limbs&) = delete;
  ~Limbs();
};

// limbs_from_bn reads |a| < 2^256. Returns 0, or -1 (|*out| untouched) for
// a negative or wider |a|.
std::int32_t limbs_from_bn(const BIGNUM* a, Limbs* out) noexcept;

// limbs_to_bn sets the existing |out| to |a|. Returns 0, or -1 when OpenSSL
// cannot grow |out|; |out| is then unspecified.
std::int32_t limbs_to_bn(const Limbs& a, BIGNUM* out) noexcept;

// limbs_to_32 writes |a| as 32 big-endian bytes.
void limbs_to_32(const Limbs& a, std::span<std::uint8_t, kLimbValueBytes> out) noexcept;

// reduce_uniform_limbs sets |*out| to the 512-bit big-endian |uniform| modulo
// the non-zero |m|. Returns 0, or -1 (|*out| untouched) when |m| is zero.
std::int32_t reduce_uniform_limbs(std::span<const std::uint8_t, 64> uniform, const Limbs& m,
                                  Limbs* out) noexcept;

// add_mod_limbs sets |*out| to a + b mod m, for |a| and |b| below |m|.
void add_mod_limbs(const Limbs& a, const Limbs& b, const Limbs& m, Limbs* out) noexcept;

bool limbs_are_zero(const Limbs& a) noexcept;

// The number of limbs up to and including the highest non-zero one.
mp_size_t significant_limbs(const mp_limb_t* limbs, mp_size_t n) noexcept;

}  // namespace ketvo
