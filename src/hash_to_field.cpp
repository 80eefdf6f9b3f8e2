// SPDX-License-Identifier: Apache-2.0
#include "hash_to_field.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "expansion.h"
#include "sha256.h"

namespace ketvo {
namespace {

constexpr std::size_t kBlockBytes = kSha256Bytes;  // b_in_bytes
constexpr std::size_t kMaxBlocks = 255;            // ell may not exceed 255
constexpr std::size_t kZeroPadBytes = 64;          // s_in_bytes of SHA-256
static_assert(kZeroPadBytes == kSha256BlockBytes, "Z_pad must be exactly one SHA-256 block");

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

}  // namespace

std::int32_t hash_to_fr(const std::uint8_t* msg, std::size_t msg_len, const char* tag,
                        Fr* out) noexcept {
  std::array<std::uint8_t, kUniformBytes> uniform;
  std::int32_t status = expand_message_xmd(msg, msg_len, tag_bytes(tag), std::strlen(tag), uniform);
  if (status == 0) status = fr_from_uniform(uniform, out);
  OPENSSL_cleanse(uniform.data(), uniform.size());
  return status;
}

LabelHasher::LabelHasher(const char* tag) noexcept : LabelHasher(std::strlen(tag), tag) {}

// An over-long tag is laid out as its first 255 bytes, never read past, and
// refused by hash().
LabelHasher::LabelHasher(std::size_t tag_len, const char* tag) noexcept
    : tag_fits_(tag_len <= kMaxTagBytes),
      expansion_(tag_bytes(tag), tag_fits_ ? tag_len : kMaxTagBytes) {}

// The labels of a context are public, and so is everything derived from them
// here, so the per-label path leaves its stack state as it is: wiping it for
// every label would cost a few per cent of the label for nothing.
std::int32_t LabelHasher::hash(Fr* out, const std::uint8_t* msg, std::size_t msg_len) noexcept {
  if (!tag_fits_) return -1;
  std::array<std::uint8_t, kUniformBytes> uniform;
  if (expand_blocks(msg, msg_len, kUniformBytes, expansion_, uniform.data()) != 0) return -1;
  return fr_from_uniform(uniform, out);
}

}  // namespace ketvo
