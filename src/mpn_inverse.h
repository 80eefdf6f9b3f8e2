// SPDX-License-Identifier: Apache-2.0
// Inversion modulo a number of at most 256 bits with GMP's mpn_gcdext. It
// costs about a tenth of BN_mod_inverse for the 255-bit r, which matters
// because every extraction and every decapsulation inverts once.
//
// GMP's memory functions are process-wide and GMP aborts the process when an
// allocation fails, so only the mpn layer is used, on limbs held on the stack:
// for operands this small its temporaries live on the stack too, and GMP
// never allocates. The library never installs memory functions of its own.
#pragma once

#include <openssl/bn.h>

#include <cstdint>

#include "field_limbs.h"

namespace ketvo {

inline constexpr int kMpnInverseMaxBits = 256;

// mpn_mod_inverse sets |out| to the inverse of |a| modulo |m|, in [1, m), for
// 0 < a < m and m of at most 256 bits. Returns 0, or -1 when |a| or |m| is out
// of that range, when |a| has no inverse, or when OpenSSL fails to store the
// result; after a failure |out| is unspecified. Every limb and byte that held
// a or its inverse is wiped before return.
std::int32_t mpn_mod_inverse(BIGNUM* out, const BIGNUM* a, const BIGNUM* m) noexcept;

// limbs_mod_inverse is the same on limbs, for callers that hold them: it sets
// |*out| to the inverse of |a| modulo |m| for 0 < a < m, m non-zero. Returns
// 0, or -1 with |*out| untouched.
std::int32_t limbs_mod_inverse(const Limbs& a, const Limbs& m, Limbs* out) noexcept;

}  // namespace ketvo
