// SPDX-License-Identifier: Apache-2.0
// The stack state of one expand_message_xmd run with SHA-256: the tag's part
// of every digest laid out with its padding, the first digest's input, the
// chaining blocks and the SHA-256 states. A run rewrites only what depends
// on the message, so one Expansion serves every message hashed under its tag.
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sha256.h"

namespace ketvo {

inline constexpr std::size_t kMaxTagBytes = 255;

using Block = std::array<std::uint8_t, kSha256Bytes>;

// Every digest after b_0 hashes chain || I2OSP(i, 1) || DST_prime, where
// DST_prime is the tag followed by one byte holding its length. The input is
// laid out with its SHA-256 padding once per expansion; each digest rewrites
// the first 33 bytes and runs the compression function over the blocks.
class LinkInput {
 public:
  LinkInput(const std::uint8_t* dst, std::size_t dst_len) noexcept {
    const std::size_t len = kDstOffset + dst_len + 1;
    std::memcpy(bytes_.data() + kDstOffset, dst, dst_len);
    bytes_[kDstOffset + dst_len] = static_cast<std::uint8_t>(dst_len);
    dst_prime_len_ = dst_len + 1;
    blocks_ = sha256_pad(bytes_.data(), len, len);
  }
  void set(const Block& chain, std::uint8_t index) noexcept {
    std::memcpy(bytes_.data(), chain.data(), kSha256Bytes);
    bytes_[kSha256Bytes] = index;
  }
  const std::uint8_t* blocks() const noexcept { return bytes_.data(); }
  std::size_t block_count() const noexcept { return blocks_; }
  // DST_prime alone, for b_0.
  const std::uint8_t* dst_prime() const noexcept { return bytes_.data() + kDstOffset; }
  std::size_t dst_prime_len() const noexcept { return dst_prime_len_; }
  // Only the chain bytes vary with the message.
  void wipe() noexcept { OPENSSL_cleanse(bytes_.data(), kDstOffset); }

 private:
  static constexpr std::size_t kDstOffset = kSha256Bytes + 1;
  std::array<std::uint8_t, sha256_padded_size(kDstOffset + kMaxTagBytes + 1)> bytes_;
  std::size_t dst_prime_len_;
  std::size_t blocks_;
};

// Messages up to this size are laid out with the bytes after them and their
// padding, and hashed by the compression function alone; the identity labels
// of a context are short.
constexpr std::size_t kInlineMessageBytes = 128;
constexpr std::size_t kTrailerBytes = 3;  // I2OSP(len_in_bytes, 2) || I2OSP(0, 1)

// The stack state of one expansion, in one place so that an expansion of
// secret input wipes it once, whatever path it took.
struct Expansion {
  Expansion(const std::uint8_t* dst, std::size_t dst_len) noexcept : link(dst, dst_len) {}
  void wipe() noexcept {
    link.wipe();
    OPENSSL_cleanse(first.data(), first_used);
    OPENSSL_cleanse(b0.data(), b0.size());
    OPENSSL_cleanse(chain.data(), chain.size());
    OPENSSL_cleanse(bi.data(), bi.size());
    blocks.wipe();
    sha.wipe();
  }

  LinkInput link;
  std::array<std::uint8_t,
             sha256_padded_size(kInlineMessageBytes + kTrailerBytes + kMaxTagBytes + 1)>
      first;
  std::size_t first_used = 0;
  Block b0;
  Block chain;
  Block bi;
  Sha256Blocks blocks;
  Sha256 sha;  // for a message too long to lay out
};

}  // namespace ketvo
