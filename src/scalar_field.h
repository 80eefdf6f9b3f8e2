// SPDX-License-Identifier: Apache-2.0
// Arithmetic in Fr, the scalar field of BLS12-381, over OpenSSL big numbers,
// and the fixed 32-byte big-endian encoding in which elements cross the ABI.
//
// Every arithmetic operation returns 0 and stores a new, fully reduced number
// in |*out| on success, or returns -1 and leaves |*out| as it was. Operands are
// any non-negative numbers; they are never written (mod_neg and reduce_few,
// which work in place, excepted). |ctx| is the calling operation's scratch
// context, shared by all its steps.
#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <span>

#include "ownership.h"

namespace ketvo {

inline constexpr std::size_t kFrBytes = 32;

// The order r of the BLS12-381 scalar field, as hexadecimal text.
inline constexpr const char kModulusHex[] =
    "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";

// load_modulus creates r from its text. Returns null on failure.
Bn load_modulus() noexcept;

std::int32_t mod_add(Bn* out, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                     BN_CTX* ctx) noexcept;
std::int32_t mod_mul(Bn* out, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                     BN_CTX* ctx) noexcept;
std::int32_t mod_sub(Bn* out, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                     BN_CTX* ctx) noexcept;

// mod_inverse fails also when |a| is 0 modulo the prime |m|, and for a modulus
// of more than 256 bits (see mpn_inverse.h).
std::int32_t mod_inverse(Bn* out, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) noexcept;

// mod_neg replaces |a| by (m - a) mod m. On failure the value of |a| is
// unspecified and the caller abandons it.
std::int32_t mod_neg(BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) noexcept;

// reduce_few replaces |a| by a mod m with subtractions, for an |a| that is
// a few times |m| at most (32 bytes of input against the 255-bit r). Returns
// 0, or -1 with |a| unspecified.
std::int32_t reduce_few(BIGNUM* a, const BIGNUM* m) noexcept;

// bn_to_32 writes |a| as 32 big-endian bytes, zero-padded on the left. Fails,
// leaving |out| untouched, when |a| has more than 256 bits.
std::int32_t bn_to_32(const BIGNUM* a, std::span<std::uint8_t, kFrBytes> out) noexcept;

// bn_from_32 reads 32 bytes as an unsigned big-endian number in [0, 2^256),
// without reduction. Returns null only when allocation fails.
Bn bn_from_32(std::span<const std::uint8_t, kFrBytes> in) noexcept;

}  // namespace ketvo
