// SPDX-License-Identifier: Apache-2.0
// Hashing byte strings to Fr: expand_message_xmd and hash_to_field of RFC 9380
// with SHA-256, L = 64, and the three domain tags of the scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "expansion.h"
#include "scalar_field.h"

namespace ketvo {

static_assert(kUniformBytes == kFrUniformBytes, "the field reduces what the expander gives");

inline constexpr const char kGammaTag[] = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/GAMMA/v27";
inline constexpr const char kIdentityTag[] = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/H-ID/v27";
inline constexpr const char kEncapTag[] = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/ENCAP/v27";
static_assert(sizeof(kGammaTag) - 1 <= kMaxTagBytes && sizeof(kIdentityTag) - 1 <= kMaxTagBytes &&
                  sizeof(kEncapTag) - 1 <= kMaxTagBytes,
              "the expander takes every tag of the scheme");

// tag_view is a NUL-terminated tag as the bytes that the expander reads.
inline ByteView tag_view(const char* tag) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(tag), std::strlen(tag)};
}

// expand_message_xmd writes the 64 uniform bytes of the message |head| ||
// |rest| under the tag |dst|, never putting the two pieces together in one
// buffer: |head| is at most one SHA-256 block (64 bytes), |dst| at most 255
// bytes, and the length of the whole fits in a size_t (contracts the
// callers keep). Everything the expansion laid out from the message, and
// the dead stack below it, is wiped, since the message may be secret.
void expand_message_xmd(ByteView head, ByteView rest, ByteView dst,
                        std::span<std::uint8_t, kUniformBytes> uniform) noexcept;

// hash_to_fr maps the message |head| || |rest| to an element of Fr under the
// NUL-terminated domain |tag|, with expand_message_xmd's contracts. A result
// of 0 is returned like any other. Every byte of the expansion and of the
// uniform bytes is wiped.
void hash_to_fr(ByteView head, ByteView rest, const char* tag, Fr* out) noexcept;

// hash_to_fr of a message in one piece.
inline void hash_to_fr(const std::uint8_t* msg, std::size_t msg_len, const char* tag,
                       Fr* out) noexcept {
  hash_to_fr({}, {msg, msg_len}, tag, out);
}

}  // namespace ketvo
