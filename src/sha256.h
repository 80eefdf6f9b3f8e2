// SPDX-License-Identifier: Apache-2.0
// The one place that chooses how SHA-256 is computed: OpenSSL's low-level
// SHA256_* calls, which cost less per digest than EVP for the short inputs
// hashed here, and for inputs laid out with their padding by the caller, the
// compression function alone.
#pragma once

#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace ketvo {

inline constexpr std::size_t kSha256Bytes = 32;
inline constexpr std::size_t kSha256BlockBytes = 64;
// The padding takes at least one byte (0x80) and the 8-byte bit length.
inline constexpr std::size_t kSha256MinPadBytes = 9;

// sha256_padded_size is the room that a message tail of |len| bytes takes
// with its padding: a whole number of blocks.
constexpr std::size_t sha256_padded_size(std::size_t len) noexcept {
  return (len + kSha256MinPadBytes + kSha256BlockBytes - 1) / kSha256BlockBytes * kSha256BlockBytes;
}

// sha256_pad appends the padding to the |len| bytes at |data|, the last
// bytes of a message of |message_len| bytes in all whose earlier bytes (a
// whole number of blocks) are already compressed. |data| must have room for
// sha256_padded_size(len) bytes. Returns the number of blocks at |data|.
std::size_t sha256_pad(std::uint8_t* data, std::size_t len, std::uint64_t message_len) noexcept;

// Sha256 is an incremental digest on the stack. Each step returns 0 on
// success and -1 when the library reports a failure; after a failure the
// digest must be abandoned.
class Sha256 {
 public:
  Sha256() noexcept = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  std::int32_t init() noexcept;
  // init_after_zero_block starts from the state that init() followed by 64
  // zero bytes gives, the fixed first block of every expansion, so that block
  // is never compressed at run time.
  std::int32_t init_after_zero_block() noexcept;
  std::int32_t update(const void* data, std::size_t len) noexcept;
  std::int32_t final(std::span<std::uint8_t, kSha256Bytes> out) noexcept;
  // wipe clears the state, for digests of secret input.
  void wipe() noexcept;

 private:
  SHA256_CTX ctx_{};
};

// Sha256Blocks is the compression function alone, for input that the caller
// lays out with its padding (sha256_pad): no buffering and no final step.
class Sha256Blocks {
 public:
  Sha256Blocks() noexcept = default;
  Sha256Blocks(const Sha256Blocks&) = delete;
  Sha256Blocks& operator=(const Sha256Blocks&) = delete;

  std::int32_t start() noexcept;
  // start_after_zero_block: as Sha256::init_after_zero_block.
  std::int32_t start_after_zero_block() noexcept;
  void compress(const std::uint8_t* blocks, std::size_t count) noexcept;
  // digest is the chaining value after the last block, which is the digest
  // once the padding has been compressed.
  void digest(std::span<std::uint8_t, kSha256Bytes> out) const noexcept;
  void wipe() noexcept;

 private:
  SHA256_CTX ctx_{};
};

}  // namespace ketvo
