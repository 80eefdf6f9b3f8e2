// SPDX-License-Identifier: Apache-2.0
// SHA-256 in the two forms the library uses: an incremental digest through
// OpenSSL's low-level SHA256_* calls, which cost less per digest than EVP for
// the short inputs hashed here, and a bare chaining value for input that the
// caller lays out with its padding (sha256_pad) and runs through the
// compression function alone (sha256_lanes.h), several streams at once.
#pragma once

#include <openssl/sha.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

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
// whole number of blocks) are compressed apart. |data| must have room for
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
  std::int32_t update(const void* data, std::size_t len) noexcept;
  std::int32_t final(std::span<std::uint8_t, kSha256Bytes> out) noexcept;
  // wipe clears the state, for digests of secret input.
  void wipe() noexcept;

 private:
  SHA256_CTX ctx_{};
};

// The eight words of a chaining value, h[0] first.
using Sha256Words = std::array<std::uint32_t, 8>;

// The chaining value that every digest starts from.
inline constexpr Sha256Words kSha256InitialWords = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The chaining value after one all-zero block: the first block of every
// expansion's b_0 is fixed, so its compression is done once, here, as a
// constant (a test checks it against OpenSSL hashing 64 zero bytes). A
// constant needs no initialiser at load time, so the library is right from
// its first instruction, also inside a static host's own start-up.
inline constexpr Sha256Words kSha256ZeroBlockWords = {
    0xda5698be, 0x17b9b469, 0x62335799, 0x779fbeca, 0x8ce5d491, 0xc0d26243, 0xbafef9ea, 0x1837a9d8};

// Sha256State is one chaining value. It is held in OpenSSL's context so that
// the fallback compression (SHA256_Transform) works on it in place; only the
// words h[0..7] are ever used, and the compression reads and writes them
// through words().
class Sha256State {
 public:
  static_assert(std::is_same_v<SHA_LONG, std::uint32_t>, "OpenSSL's words are 32-bit words");

  void set(const Sha256Words& words) noexcept {
    for (std::size_t i = 0; i < words.size(); ++i) ctx_.h[i] = words[i];
  }
  // digest writes the chaining value big-endian, which is the digest once the
  // padding has been compressed.
  void digest(std::uint8_t* out) const noexcept;
  void wipe() noexcept;

  SHA256_CTX* context() noexcept { return &ctx_; }
  std::uint32_t* words() noexcept { return ctx_.h; }
  const std::uint32_t* words() const noexcept { return ctx_.h; }

 private:
  SHA256_CTX ctx_;
};

}  // namespace ketvo
