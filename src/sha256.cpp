// The low-level SHA-256 interface is deprecated in OpenSSL 3 but still
// supported; it is used on purpose (see sha256.h).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sha256.h"

#include <openssl/sha.h>

namespace ketvo {
namespace {

static_assert(sizeof(SHA256_CTX) <= 128 && alignof(SHA256_CTX) <= 8,
              "Sha256 state storage too small");

SHA256_CTX* as_ctx(void* state) noexcept { return static_cast<SHA256_CTX*>(state); }

}  // namespace

std::int32_t Sha256::init() noexcept { return SHA256_Init(as_ctx(state())) == 1 ? 0 : -1; }

std::int32_t Sha256::update(const void* data, std::size_t len) noexcept {
  return SHA256_Update(as_ctx(state()), data, len) == 1 ? 0 : -1;
}

std::int32_t Sha256::final(std::span<std::uint8_t, kSha256Bytes> out) noexcept {
  return SHA256_Final(out.data(), as_ctx(state())) == 1 ? 0 : -1;
}

}  // namespace ketvo
