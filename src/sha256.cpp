// The low-level SHA-256 interface is deprecated in OpenSSL 3 but still
// supported; it is used on purpose (see sha256.h).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sha256.h"

#include <algorithm>
#include <iterator>

namespace ketvo {
namespace {

// SHA-256 chaining value after one all-zero 64-byte block; a test recomputes
// it with SHA256_Init and SHA256_Update.
constexpr SHA_LONG kZeroBlockState[8] = {0xda5698be, 0x17b9b469, 0x62335799, 0x779fbeca,
                                         0x8ce5d491, 0xc0d26243, 0xbafef9ea, 0x1837a9d8};
constexpr SHA_LONG kZeroBlockBits = 512;

}  // namespace

std::int32_t Sha256::init() noexcept { return SHA256_Init(&ctx_) == 1 ? 0 : -1; }

void Sha256::init_after_zero_block() noexcept {
  ctx_ = SHA256_CTX{};
  std::copy(std::begin(kZeroBlockState), std::end(kZeroBlockState), ctx_.h);
  ctx_.Nl = kZeroBlockBits;
  ctx_.md_len = SHA256_DIGEST_LENGTH;
}

std::int32_t Sha256::update(const void* data, std::size_t len) noexcept {
  return SHA256_Update(&ctx_, data, len) == 1 ? 0 : -1;
}

std::int32_t Sha256::final(std::span<std::uint8_t, kSha256Bytes> out) noexcept {
  return SHA256_Final(out.data(), &ctx_) == 1 ? 0 : -1;
}

}  // namespace ketvo
