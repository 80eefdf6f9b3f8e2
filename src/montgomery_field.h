// Montgomery arithmetic modulo r, with R = 2^256: a value a is held as
// a·R mod r. The per-label products of encapsulation and decapsulation run in
// this form, so each costs one Montgomery multiplication and no division.
// Sums need no change of form, since (a + b)·R = a·R + b·R.
#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <span>

#include "ownership.h"

namespace ketvo {

// Montgomery holds what the form needs for one modulus: OpenSSL's context and
// the constants R^2 and R^3 mod r that move values into the form. A provider
// handle makes one when it is created and only reads it afterwards.
struct Montgomery {
  BnMont ctx;
  Bn rr;         // R^2 mod r
  Bn rrr;        // R^3 mod r
  Bn r_shifted;  // r·R: a 512-bit value below it reduces in one Montgomery step
};

// make_montgomery fills |*out| for the odd modulus |r| of at most 256 bits.
// Returns 0, or -1 with |*out| untouched.
std::int32_t make_montgomery(const BIGNUM* r, BN_CTX* ctx, Montgomery* out) noexcept;

// mont_mul sets |out| to a·b·R^-1 mod r for |a| and |b| below r. With |a| in
// Montgomery form and |b| not, the product comes out of the form; with both
// in it, it stays in. |out| may not alias |a| or |b|.
std::int32_t mont_mul(BIGNUM* out, const BIGNUM* a, const BIGNUM* b, const Montgomery& field,
                      BN_CTX* ctx) noexcept;

// to_montgomery sets |out| to a·R mod r for |a| < r.
std::int32_t to_montgomery(BIGNUM* out, const BIGNUM* a, const Montgomery& field,
                           BN_CTX* ctx) noexcept;

// montgomery_one sets |out| to R mod r, the form of 1.
std::int32_t montgomery_one(BIGNUM* out, const Montgomery& field, BN_CTX* ctx) noexcept;

// reduce_uniform_to_montgomery reads |uniform| as a 512-bit big-endian v and
// sets |out| to v·R mod r: the Montgomery form of v mod r, found with one
// Montgomery reduction and one multiplication instead of a 512-bit division.
std::int32_t reduce_uniform_to_montgomery(BIGNUM* out, std::span<const std::uint8_t, 64> uniform,
                                          const Montgomery& field, BN_CTX* ctx) noexcept;

}  // namespace ketvo
