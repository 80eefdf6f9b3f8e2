// SPDX-License-Identifier: Apache-2.0
// The low-level SHA-256 interface is deprecated in OpenSSL 3 but still
// supported; it is used on purpose (see sha256.h).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sha256.h"

#include <openssl/crypto.h>

#include <cstring>

namespace ketvo {
namespace {

// The state after one all-zero block, made once by hashing that block and
// then copied: no field of OpenSSL's context is written by hand.
struct ZeroBlockState {
  SHA256_CTX ctx{};
  bool made = false;
};

ZeroBlockState make_zero_block_state() noexcept {
  ZeroBlockState state;
  const std::uint8_t zero_block[kSha256BlockBytes] = {};
  state.made = SHA256_Init(&state.ctx) == 1 &&
               SHA256_Update(&state.ctx, zero_block, sizeof(zero_block)) == 1;
  return state;
}

// Made when the library is loaded, before any call can need it; a static
// at namespace scope needs no guard on every use.
const ZeroBlockState kZeroBlockState = make_zero_block_state();

const ZeroBlockState& zero_block_state() noexcept { return kZeroBlockState; }

}  // namespace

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

std::int32_t Sha256::init_after_zero_block() noexcept {
  const ZeroBlockState& state = zero_block_state();
  if (!state.made) return -1;
  ctx_ = state.ctx;
  return 0;
}

std::int32_t Sha256::update(const void* data, std::size_t len) noexcept {
  return SHA256_Update(&ctx_, data, len) == 1 ? 0 : -1;
}

std::int32_t Sha256::final(std::span<std::uint8_t, kSha256Bytes> out) noexcept {
  return SHA256_Final(out.data(), &ctx_) == 1 ? 0 : -1;
}

void Sha256::wipe() noexcept { OPENSSL_cleanse(&ctx_, sizeof(ctx_)); }

std::int32_t Sha256Blocks::start() noexcept { return SHA256_Init(&ctx_) == 1 ? 0 : -1; }

std::int32_t Sha256Blocks::start_after_zero_block() noexcept {
  const ZeroBlockState& state = zero_block_state();
  if (!state.made) return -1;
  ctx_ = state.ctx;
  return 0;
}

void Sha256Blocks::compress(const std::uint8_t* blocks, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) SHA256_Transform(&ctx_, blocks + i * kSha256BlockBytes);
}

// SHA256_Transform leaves the chaining value in the context's public words
// h[0..7]; this is the one place that reads them, and only them.
void Sha256Blocks::digest(std::span<std::uint8_t, kSha256Bytes> out) const noexcept {
  for (std::size_t i = 0; i < kSha256Bytes / 4; ++i) {
    const SHA_LONG word = ctx_.h[i];
    out[4 * i] = static_cast<std::uint8_t>(word >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(word >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(word >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(word);
  }
}

void Sha256Blocks::wipe() noexcept { OPENSSL_cleanse(&ctx_, sizeof(ctx_)); }

}  // namespace ketvo
