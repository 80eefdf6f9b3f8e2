// The one place that chooses how SHA-256 is computed: OpenSSL's low-level
// SHA256_* calls, which cost less per digest than EVP for the short inputs
// hashed here.
#pragma once

#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace ketvo {

inline constexpr std::size_t kSha256Bytes = 32;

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
  void init_after_zero_block() noexcept;
  std::int32_t update(const void* data, std::size_t len) noexcept;
  std::int32_t final(std::span<std::uint8_t, kSha256Bytes> out) noexcept;

 private:
  SHA256_CTX ctx_{};
};

}  // namespace ketvo
