// SPDX-License-Identifier: Apache-2.0
// The low-level SHA-256 interface is deprecated in OpenSSL 3 but still
// supported; it is used on purpose (see sha256.h).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sha256.h"

#include <openssl/crypto.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ketvo {

std::size_t sha256_pad(std::uint8_t* data, std::size_t len, std::uint64_t message_len) noexcept {
  const std::size_t padded = sha256_padded_size(len);
  data[len] = 0x80;
  std::memset(data + len + 1, 0, padded - 8 - (len + 1));
  const std::uint64_t bits = message_len * 8;
  for (std::size_t i = 0; i < 8; ++i) {
    data[padded - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  return padded / kSha256BlockBytes;
}

std::int32_t Sha256::init() noexcept { return SHA256_Init(&ctx_) == 1 ? 0 : -1; }

std::int32_t Sha256::update(const void* data, std::size_t len) noexcept {
  return SHA256_Update(&ctx_, data, len) == 1 ? 0 : -1;
}

std::int32_t Sha256::final(std::span<std::uint8_t, kSha256Bytes> out) noexcept {
  return SHA256_Final(out.data(), &ctx_) == 1 ? 0 : -1;
}

void Sha256::wipe() noexcept { OPENSSL_cleanse(&ctx_, sizeof(ctx_)); }

// The digest is read back as whole 16-byte pieces (the next digest's input,
// the chain's exclusive or), so it is written as such: a read that spans
// several narrower writes still in flight waits for all of them.
void Sha256State::digest(std::uint8_t* out) const noexcept {
#if defined(__SSE2__)
  for (std::size_t half = 0; half < 2; ++half) {
    __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx_.h + 4 * half));
    words = _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));
    words = _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, 0xb1), 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * half), words);
  }
#else
  for (std::size_t i = 0; i < kSha256Bytes / 4; ++i) {
    const std::uint32_t word = ctx_.h[i];
    out[4 * i] = static_cast<std::uint8_t>(word >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(word >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(word >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(word);
  }
#endif
}

void Sha256State::wipe() noexcept { OPENSSL_cleanse(&ctx_, sizeof(ctx_)); }

}  // namespace ketvo
