// SPDX-License-Identifier: Apache-2.0
#include "hash_to_field.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "expansion.h"
#include "sha256.h"

namespace ketvo {
namespace {

// An expansion of one message whose stack state is wiped when it returns,
// for input that may be secret (the master seed, the encapsulation input).
// Writes ell = ceil(out_len / 32) whole blocks to |blocks|, which must hold
// ell * 32 bytes. The caller has checked the tag and length bounds.
void expand_blocks_wiped(const std::uint8_t* msg, std::size_t msg_len, const std::uint8_t* dst,
                         std::size_t dst_len, std::size_t out_len, std::uint8_t* blocks) noexcept {
  Expander expander(dst, dst_len, out_len);
  const ByteView message{msg, msg_len};
  expander.expand(&message, &blocks, 1);
  expander.wipe();
}

}  // namespace

std::int32_t expand_message_xmd_any(const std::uint8_t* msg, std::size_t msg_len,
                                    const std::uint8_t* dst, std::size_t dst_len,
                                    std::span<std::uint8_t> out) noexcept {
  if (dst_len > kMaxTagBytes) return -1;
  if (out.empty() || out.size() > kMaxExpandBlocks * kExpandBlockBytes) return -1;
  std::array<std::uint8_t, kMaxExpandBlocks * kExpandBlockBytes> blocks;
  const std::size_t ell_bytes =
      (out.size() + kExpandBlockBytes - 1) / kExpandBlockBytes * kExpandBlockBytes;
  expand_blocks_wiped(msg, msg_len, dst, dst_len, out.size(), blocks.data());
  std::memcpy(out.data(), blocks.data(), out.size());
  OPENSSL_cleanse(blocks.data(), ell_bytes);
  return 0;
}

std::int32_t expand_message_xmd(const std::uint8_t* msg, std::size_t msg_len,
                                const std::uint8_t* dst, std::size_t dst_len,
                                std::span<std::uint8_t, kUniformBytes> uniform) noexcept {
  if (dst_len > kMaxTagBytes) return -1;
  expand_blocks_wiped(msg, msg_len, dst, dst_len, kUniformBytes, uniform.data());
  return 0;
}

namespace {

const std::uint8_t* tag_bytes(const char* tag) noexcept {
  return reinterpret_cast<const std::uint8_t*>(tag);
}

// Clears a number that held secret bytes when it goes out of scope, on every
// path.
class ClearOnExit {
 public:
  explicit ClearOnExit(BIGNUM* bn) noexcept : bn_(bn) {}
  ~ClearOnExit() {
    if (bn_ != nullptr) BN_clear(bn_);
  }
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;

 private:
  BIGNUM* bn_;
};

}  // namespace

// The input may be secret (the master seed, the encapsulation input), so the
// uniform bytes are wiped as well as the expansion, and so is every value
// the reduction works on.
std::int32_t hash_to_fr_limbs(const std::uint8_t* msg, std::size_t msg_len, const char* tag,
                              const Limbs& m, Limbs* out) noexcept {
  std::array<std::uint8_t, kUniformBytes> uniform;
  std::int32_t status = expand_message_xmd(msg, msg_len, tag_bytes(tag), std::strlen(tag), uniform);
  if (status == 0) status = reduce_uniform_limbs(uniform, m, out);
  OPENSSL_cleanse(uniform.data(), uniform.size());
  return status;
}

namespace {

std::int32_t hash_to_fr_by_division(const std::uint8_t* msg, std::size_t msg_len, const char* tag,
                                    const BIGNUM* m, BN_CTX* ctx, Bn* out) noexcept {
  std::array<std::uint8_t, kUniformBytes> uniform;
  const std::int32_t expanded =
      expand_message_xmd(msg, msg_len, tag_bytes(tag), std::strlen(tag), uniform);
  if (expanded != 0) return -1;
  Bn v(BN_bin2bn(uniform.data(), static_cast<int>(uniform.size()), nullptr));
  OPENSSL_cleanse(uniform.data(), uniform.size());
  if (!v) return -1;
  const ClearOnExit clear_v(v.get());
  Bn result(BN_new());
  if (!result) return -1;
  if (BN_div(nullptr, result.get(), v.get(), m, ctx) != 1) return -1;
  *out = std::move(result);
  return 0;
}

}  // namespace

std::int32_t hash_to_fr(const std::uint8_t* msg, std::size_t msg_len, const char* tag,
                        const BIGNUM* m, BN_CTX* ctx, Bn* out) noexcept {
  if (BN_num_bits(m) > 8 * static_cast<int>(kLimbValueBytes)) {
    return hash_to_fr_by_division(msg, msg_len, tag, m, ctx, out);
  }
  Limbs m_limbs, element;
  if (limbs_from_bn(m, &m_limbs) != 0) return -1;
  if (hash_to_fr_limbs(msg, msg_len, tag, m_limbs, &element) != 0) return -1;
  Bn result(BN_new());
  if (!result || limbs_to_bn(element, result.get()) != 0) return -1;
  *out = std::move(result);
  return 0;
}

}  // namespace ketvo
