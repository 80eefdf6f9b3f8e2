// SPDX-License-Identifier: Apache-2.0
// expand_message_xmd of RFC 9380 with SHA-256, run by blocks: each digest's
// input is laid out with its padding and fed to the compression function
// alone, up to kSha256MaxLanes messages side by side (sha256_lanes.h).
//
// Per message the digests are
//   b_0 = H(Z_pad || msg || I2OSP(len_in_bytes, 2) || 0x00 || DST_prime)
//   b_i = H(chain || I2OSP(i, 1) || DST_prime), chain = b_0 for i = 1 and
//         b_0 XOR b_(i-1) after that,
// where DST_prime is the tag followed by one byte holding its length. Z_pad
// is one whole zero block, so b_0 starts from the constant state after it;
// the message's whole blocks are then compressed where they lie, neither
// copied nor bounded. Only its last partial block is copied, and behind it
// the bytes that follow every message (I2OSP(len_in_bytes, 2) || 0x00 ||
// DST_prime), which an Expander lays out once. A message may come as two
// pieces, a head of at most one block and the rest: then its first block is
// laid out from both, and the rest's later whole blocks are compressed where
// they lie. Each b_i's input is laid out once per lane, so that a digest
// rewrites only its first 33 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sha256.h"
#include "sha256_lanes.h"

namespace ketvo {

inline constexpr std::size_t kMaxTagBytes = 255;
inline constexpr std::size_t kUniformBytes = 64;                // the scheme's len_in_bytes
inline constexpr std::size_t kExpandBlockBytes = kSha256Bytes;  // b_in_bytes
inline constexpr std::size_t kMaxExpandBlocks = 255;            // ell may not exceed 255

// ByteView is |len| bytes at |data|; |data| may be null when |len| is 0.
struct ByteView {
  const std::uint8_t* data = nullptr;
  std::size_t len = 0;
};

// Expander runs expand_message_xmd under one tag and one output length, for
// up to kSha256MaxLanes messages at once. It lives on the stack, holds no
// resource and cannot fail; one Expander serves any number of calls.
class Expander {
 public:
  // |dst_len| must be at most kMaxTagBytes and |out_len| from 1 to
  // kMaxExpandBlocks * kExpandBlockBytes: the callers check both. |dst| may
  // be null when |dst_len| is 0, and is not read after the constructor.
  Expander(const std::uint8_t* dst, std::size_t dst_len, std::size_t out_len) noexcept;
  Expander(const Expander&) = delete;
  Expander& operator=(const Expander&) = delete;

  // expand writes the ell = ceil(out_len / 32) blocks b_1 .. b_ell of each
  // of the |count| messages (1 to kSha256MaxLanes) to outs[i], which must
  // hold ell * 32 bytes. The messages may differ in length: a lane whose
  // message needs fewer blocks drops out, and the others go on with the
  // lanes they need. Each message is |head| || messages[i]; |head| is at
  // most kSha256BlockBytes long, and the caller has checked that no length
  // of a whole wraps.
  void expand(const ByteView* messages, std::uint8_t* const* outs, std::size_t count,
              ByteView head = {}) noexcept;

  // wipe clears everything that depends on the messages, for secret input.
  void wipe() noexcept;

 private:
  static constexpr std::size_t kTrailerPrefixBytes = 3;  // I2OSP(len_in_bytes, 2) || 0x00
  static constexpr std::size_t kLinkPrefixBytes = kSha256Bytes + 1;  // chain || I2OSP(i, 1)
  static constexpr std::size_t kMaxTrailerBytes = kTrailerPrefixBytes + kMaxTagBytes + 1;

  // Blocks to compress: |count| of them at |blocks|.
  struct Run {
    const std::uint8_t* blocks;
    std::size_t count;
  };

  // One message's digests in flight. A lane compresses |run| blocks at
  // |next|; when they are done it goes on to b_0's next run (the message's
  // whole blocks, then its laid-out tail), or to the next digest, or drops
  // out.
  struct Lane {
    Sha256State state;
    const std::uint8_t* next;
    std::size_t run;
    std::array<Run, 2> later;  // b_0's runs after the current one, the first at later_first
    std::size_t later_first;
    std::size_t later_count;
    std::size_t index;  // the i of the digest b_i in the state
    std::uint8_t* out;
    std::array<std::uint8_t, kSha256Bytes> b0;
    // The first block of a message with a head: the head, then the first
    // bytes of the rest.
    std::array<std::uint8_t, kSha256BlockBytes> first;
    // b_0's last bytes: the message's partial block, the trailer, the padding.
    std::array<std::uint8_t, sha256_padded_size(kSha256BlockBytes - 1 + kMaxTrailerBytes)> tail;
    // chain || I2OSP(i, 1) || DST_prime with its padding; only the first 33
    // bytes change from digest to digest.
    std::array<std::uint8_t, sha256_padded_size(kLinkPrefixBytes + kMaxTagBytes + 1)> link;
  };

  void start(Lane& lane, const ByteView& head, const ByteView& message, std::uint8_t* out) noexcept;
  bool advance(Lane& lane) noexcept;

  // I2OSP(len_in_bytes, 2) || 0x00 || DST_prime: the bytes after the message.
  std::array<std::uint8_t, kMaxTrailerBytes> trailer_;
  std::size_t trailer_len_;
  std::size_t ell_;
  std::size_t link_blocks_;
  std::size_t lanes_laid_out_ = 0;  // lanes whose link holds DST_prime and its padding
  std::array<Lane, kSha256MaxLanes> lanes_;
};

}  // namespace ketvo
