// SPDX-License-Identifier: Apache-2.0
#include "hash_to_field.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "sha256.h"

namespace ketvo {
namespace {

constexpr std::size_t kBlockBytes = kSha256Bytes;  // b_in_bytes
constexpr std::size_t kMaxBlocks = 255;            // ell may not exceed 255
constexpr std::size_t kZeroPadBytes = 64;          // s_in_bytes of SHA-256
static_assert(kZeroPadBytes == kSha256BlockBytes, "Z_pad must be exactly one SHA-256 block");

using Block = std::array<std::uint8_t, kBlockBytes>;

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
    std::memcpy(bytes_.data(), chain.data(), kBlockBytes);
    bytes_[kBlockBytes] = index;
  }
  const std::uint8_t* blocks() const noexcept { return bytes_.data(); }
  std::size_t block_count() const noexcept { return blocks_; }
  // DST_prime alone, for b_0.
  const std::uint8_t* dst_prime() const noexcept { return bytes_.data() + kDstOffset; }
  std::size_t dst_prime_len() const noexcept { return dst_prime_len_; }
  // Only the chain bytes vary with the message.
  void wipe() noexcept { OPENSSL_cleanse(bytes_.data(), kDstOffset); }

 private:
  static constexpr std::size_t kDstOffset = kBlockBytes + 1;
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

// b_0 = H(Z_pad || msg || I2OSP(len, 2) || 0x00 || DST_prime). Z_pad is one
// whole zero block, so the digest starts from the state after it. A long
// message is fed as it stands, so it is neither copied nor bounded.
std::int32_t first_block(const std::uint8_t* msg, std::size_t msg_len, std::size_t out_len,
                         Expansion& e) noexcept {
  const std::uint8_t trailer[kTrailerBytes] = {static_cast<std::uint8_t>(out_len >> 8),
                                               static_cast<std::uint8_t>(out_len), 0x00};
  const LinkInput& link = e.link;
  if (msg_len <= kInlineMessageBytes) {
    std::uint8_t* input = e.first.data();
    if (msg_len != 0) std::memcpy(input, msg, msg_len);
    std::memcpy(input + msg_len, trailer, sizeof(trailer));
    std::memcpy(input + msg_len + sizeof(trailer), link.dst_prime(), link.dst_prime_len());
    const std::size_t len = msg_len + sizeof(trailer) + link.dst_prime_len();
    e.first_used = sha256_padded_size(len);
    const std::size_t blocks = sha256_pad(input, len, kZeroPadBytes + len);
    if (e.blocks.start_after_zero_block() != 0) return -1;
    e.blocks.compress(input, blocks);
    e.blocks.digest(e.b0);
    return 0;
  }
  if (e.sha.init_after_zero_block() != 0) return -1;
  if (e.sha.update(msg, msg_len) != 0) return -1;
  if (e.sha.update(trailer, sizeof(trailer)) != 0) return -1;
  if (e.sha.update(link.dst_prime(), link.dst_prime_len()) != 0) return -1;
  return e.sha.final(e.b0);
}

// b_i = H(chain || I2OSP(i, 1) || DST_prime), where chain is b_0 for i = 1 and
// b_0 XOR b_(i-1) after that.
std::int32_t next_block(std::uint8_t index, Expansion& e) noexcept {
  e.link.set(e.chain, index);
  if (e.blocks.start() != 0) return -1;
  e.blocks.compress(e.link.blocks(), e.link.block_count());
  e.blocks.digest(e.bi);
  return 0;
}

// Writes ell = ceil(out_len / 32) whole blocks to |blocks|, which must hold
// ell * 32 bytes. The caller has checked the tag and length bounds.
std::int32_t expand_blocks(const std::uint8_t* msg, std::size_t msg_len, std::size_t out_len,
                           Expansion& e, std::uint8_t* blocks) noexcept {
  const std::size_t ell = (out_len + kBlockBytes - 1) / kBlockBytes;
  if (first_block(msg, msg_len, out_len, e) != 0) return -1;
  e.chain = e.b0;
  for (std::size_t i = 1; i <= ell; ++i) {
    if (next_block(static_cast<std::uint8_t>(i), e) != 0) return -1;
    std::memcpy(blocks + (i - 1) * kBlockBytes, e.bi.data(), kBlockBytes);
    for (std::size_t j = 0; j < kBlockBytes; ++j) e.chain[j] = e.b0[j] ^ e.bi[j];
  }
  return 0;
}

// An expansion whose stack state is wiped when it returns, for input that
// may be secret (the master seed, the encapsulation input).
std::int32_t expand_blocks_wiped(const std::uint8_t* msg, std::size_t msg_len,
                                 const std::uint8_t* dst, std::size_t dst_len, std::size_t out_len,
                                 std::uint8_t* blocks) noexcept {
  Expansion e(dst, dst_len);
  const std::int32_t status = expand_blocks(msg, msg_len, out_len, e, blocks);
  e.wipe();
  return status;
}

}  // namespace

std::int32_t expand_message_xmd_any(const std::uint8_t* msg, std::size_t msg_len,
                                    const std::uint8_t* dst, std::size_t dst_len,
                                    std::span<std::uint8_t> out) noexcept {
  if (dst_len > kMaxTagBytes) return -1;
  if (out.empty() || out.size() > kMaxBlocks * kBlockBytes) return -1;
  std::array<std::uint8_t, kMaxBlocks * kBlockBytes> blocks;
  const std::size_t ell_bytes = (out.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
  const std::int32_t status =
      expand_blocks_wiped(msg, msg_len, dst, dst_len, out.size(), blocks.data());
  if (status == 0) std::memcpy(out.data(), blocks.data(), out.size());
  OPENSSL_cleanse(blocks.data(), ell_bytes);
  return status;
}

std::int32_t expand_message_xmd(const std::uint8_t* msg, std::size_t msg_len,
                                const std::uint8_t* dst, std::size_t dst_len,
                                std::span<std::uint8_t, kUniformBytes> uniform) noexcept {
  if (dst_len > kMaxTagBytes) return -1;
  std::array<std::uint8_t, kUniformBytes> blocks;
  const std::int32_t status =
      expand_blocks_wiped(msg, msg_len, dst, dst_len, kUniformBytes, blocks.data());
  if (status == 0) std::memcpy(uniform.data(), blocks.data(), kUniformBytes);
  OPENSSL_cleanse(blocks.data(), blocks.size());
  return status;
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

// The labels of a context are public, and so is everything derived from them
// here, so the per-label path leaves its stack state as it is: wiping it for
// every label would cost a few per cent of the label for nothing.
std::int32_t hash_to_fr_montgomery(MontBn& out, const std::uint8_t* msg, std::size_t msg_len,
                                   const char* tag, const Montgomery& field, BN_CTX* ctx) noexcept {
  const std::size_t tag_len = std::strlen(tag);
  if (tag_len > kMaxTagBytes) return -1;
  Expansion e(tag_bytes(tag), tag_len);
  std::array<std::uint8_t, kUniformBytes> uniform;
  if (expand_blocks(msg, msg_len, kUniformBytes, e, uniform.data()) != 0) return -1;
  return reduce_uniform_to_montgomery(out, uniform, field, ctx);
}

}  // namespace ketvo
