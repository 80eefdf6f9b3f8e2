// SPDX-License-Identifier: Apache-2.0
// Hashing byte strings to Fr: expand_message_xmd and hash_to_field of RFC 9380
// with SHA-256, L = 64, and the three domain tags of the scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "expansion.h"
#include "scalar_field.h"

namespace ketvo {

static_assert(kUniformBytes == kFrUniformBytes, "the field reduces what the expander gives");

inline constexpr const char kGammaTag[] = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/GAMMA/v27";
inline constexpr const char kIdentityTag[] = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/H-ID/v27";
inline constexpr const char kEncapTag[] = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/ENCAP/v27";

// expand_message_xmd_any is the expander with any output length that the
// construction allows (1 to 255 * 32 bytes); the scheme itself only uses the
// fixed 64-byte form below. Returns 0 and fills |out| on success; -1 (|out|
// untouched) for a tag over 255 bytes or a length the construction refuses.
// |msg| may be null when |msg_len| is 0, and so may |dst| when |dst_len| is.
std::int32_t expand_message_xmd_any(const std::uint8_t* msg, std::size_t msg_len,
                                    const std::uint8_t* dst, std::size_t dst_len,
                                    std::span<std::uint8_t> out) noexcept;

// expand_message_xmd produces the 64 uniform bytes that hash_to_fr reduces.
std::int32_t expand_message_xmd(const std::uint8_t* msg, std::size_t msg_len,
                                const std::uint8_t* dst, std::size_t dst_len,
                                std::span<std::uint8_t, kUniformBytes> uniform) noexcept;

// hash_to_fr maps |msg| to an element of Fr under the NUL-terminated domain
// |tag|. Returns 0 and sets |*out|, or -1 with |*out| untouched. A result of
// 0 is returned like any other. Every byte of the expansion and of the
// uniform bytes is wiped, since the message may be secret.
std::int32_t hash_to_fr(const std::uint8_t* msg, std::size_t msg_len, const char* tag,
                        Fr* out) noexcept;

// hash_to_fr of the message |head| || |rest|, which is never put together in
// one buffer: |head| is at most one SHA-256 block (64 bytes). Returns -1 with
// |*out| untouched for a longer head, or a length of the whole that does not
// fit in a size_t; the same as hash_to_fr otherwise.
std::int32_t hash_to_fr(ByteView head, ByteView rest, const char* tag, Fr* out) noexcept;

}  // namespace ketvo
