// SPDX-License-Identifier: Apache-2.0
// Hashing byte strings to Fr: expand_message_xmd and hash_to_field of RFC 9380
// with SHA-256, L = 64, and the three domain tags of the scheme.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "expansion.h"
#include "field_limbs.h"
#include "montgomery_field.h"
#include "ownership.h"

namespace ketvo {

inline constexpr const char kGammaTag[] = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/GAMMA/v27";
inline constexpr const char kIdentityTag[] = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/H-ID/v27";
inline constexpr const char kEncapTag[] = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/ENCAP/v27";

// expand_message_xmd_any is the expander with any output length that the
// construction allows (1 to 255 * 32 bytes); the scheme itself only uses the
// fixed 64-byte form below. Returns 0 and fills |out| on success; -1 (|out|
// untouched) for a tag over 255 bytes, a length the construction refuses, or a
// SHA-256 failure. |msg| may be null when |msg_len| is 0.
std::int32_t expand_message_xmd_any(const std::uint8_t* msg, std::size_t msg_len,
                                    const std::uint8_t* dst, std::size_t dst_len,
                                    std::span<std::uint8_t> out) noexcept;

// expand_message_xmd produces the 64 uniform bytes that hash_to_fr reduces.
std::int32_t expand_message_xmd(const std::uint8_t* msg, std::size_t msg_len,
                                const std::uint8_t* dst, std::size_t dst_len,
                                std::span<std::uint8_t, kUniformBytes> uniform) noexcept;

// hash_to_fr maps |msg| to a new element of [0, m) under the NUL-terminated
// domain |tag|. Returns 0 and stores the element in |*out|, or -1 with |*out|
// untouched. A result of 0 is returned like any other. A modulus of at most
// 256 bits, r among them, reduces on limbs; a wider one through |ctx|.
std::int32_t hash_to_fr(const std::uint8_t* msg, std::size_t msg_len, const char* tag,
                        const BIGNUM* m, BN_CTX* ctx, Bn* out) noexcept;

// hash_to_fr_limbs is hash_to_fr for a modulus held as limbs, with the
// element left in limbs: no big number at all. Returns 0, or -1 with |*out|
// untouched.
std::int32_t hash_to_fr_limbs(const std::uint8_t* msg, std::size_t msg_len, const char* tag,
                              const Limbs& m, Limbs* out) noexcept;

}  // namespace ketvo
