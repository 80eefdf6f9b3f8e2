// SPDX-License-Identifier: Apache-2.0
// Montgomery arithmetic modulo r, with R = 2^256: a value a is held as
// a·R mod r. The per-label products of encapsulation and decapsulation run in
// this form, so each costs one Montgomery multiplication and no division.
// Sums need no change of form, since (a + b)·R = a·R + b·R.
//
// A value in the form is a MontBn; a plain value stays a BIGNUM. The two meet
// only in the operations below that say which form each operand is in and
// which form the result takes, so a plain value passed where a held form is
// expected, or the other way round, does not compile.
#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <span>

#include "ownership.h"

namespace ketvo {

// Montgomery holds what the form needs for one modulus: OpenSSL's context,
// the modulus itself for sums, and the constants R^2 and R^3 mod r that move
// values into the form. A provider handle makes one when it is created and
// only reads it afterwards.
struct Montgomery {
  BnMont ctx;
  Bn modulus;    // r
  Bn rr;         // R^2 mod r
  Bn rrr;        // R^3 mod r
  Bn r_shifted;  // r·R: a 512-bit value below it reduces in one Montgomery step
};

// MontBn owns a number that holds a value a in Montgomery form, a·R mod r,
// and frees it wiped like every Bn. It is set only by the operations below.
class MontBn {
 public:
  MontBn() noexcept = default;
  // A new number, to be set by one of the operations; made() says whether
  // it could be had.
  static MontBn make() noexcept { return MontBn(Bn(BN_new())); }
  bool made() const noexcept { return bn_ != nullptr; }

  // The number as it is held, a·R mod r, for comparing held forms and for
  // looking at memory; never an operand of plain arithmetic.
  const BIGNUM* held() const noexcept { return bn_.get(); }

  friend void swap(MontBn& a, MontBn& b) noexcept { a.bn_.swap(b.bn_); }

 private:
  friend struct MontAccess;
  explicit MontBn(Bn bn) noexcept : bn_(std::move(bn)) {}
  Bn bn_;
};

// make_montgomery fills |*out| for the odd modulus |r| of at most 256 bits.
// Returns 0, or -1 with |*out| untouched.
std::int32_t make_montgomery(const BIGNUM* r, BN_CTX* ctx, Montgomery* out) noexcept;

// The operations below return 0, or -1 with their output unspecified: they
// write into numbers a caller made once and reuses, which a failed call
// abandons. An output may not alias an operand, sums excepted. Operands are
// below r.

// to_montgomery sets |out| to the form of the plain |a|, a·R mod r.
std::int32_t to_montgomery(MontBn& out, const BIGNUM* a, const Montgomery& field,
                           BN_CTX* ctx) noexcept;

// montgomery_one sets |out| to the form of 1, R mod r.
std::int32_t montgomery_one(MontBn& out, const Montgomery& field, BN_CTX* ctx) noexcept;

// reduce_uniform_to_montgomery reads |uniform| as a 512-bit big-endian v and
// sets |out| to the form of v mod r, found with one Montgomery reduction and
// one multiplication instead of a 512-bit division.
std::int32_t reduce_uniform_to_montgomery(MontBn& out, std::span<const std::uint8_t, 64> uniform,
                                          const Montgomery& field, BN_CTX* ctx) noexcept;

// mont_mul sets |out| to the form of a·b, for |a| and |b| in the form.
std::int32_t mont_mul(MontBn& out, const MontBn& a, const MontBn& b, const Montgomery& field,
                      BN_CTX* ctx) noexcept;

// mul_out_of_form sets the plain |out| to a·b mod r, for |a| in the form and
// the plain |b|: one Montgomery multiplication, a·R·b·R^-1.
std::int32_t mul_out_of_form(BIGNUM* out, const MontBn& a, const BIGNUM* b, const Montgomery& field,
                             BN_CTX* ctx) noexcept;

// mont_add and mont_sub set |out| to the form of a + b and a - b mod r. |out|
// may be |a| or |b|.
std::int32_t mont_add(MontBn& out, const MontBn& a, const MontBn& b,
                      const Montgomery& field) noexcept;
std::int32_t mont_sub(MontBn& out, const MontBn& a, const MontBn& b,
                      const Montgomery& field) noexcept;

// A value is zero, or two values are equal, exactly when their forms are.
bool mont_is_zero(const MontBn& a) noexcept;
bool mont_equal(const MontBn& a, const MontBn& b) noexcept;

}  // namespace ketvo
