#include "hash_to_field.h"

#include <array>
#include <cstring>

#include "sha256.h"

namespace ketvo {
namespace {

constexpr std::size_t kBlockBytes = kSha256Bytes;  // b_in_bytes
constexpr std::size_t kMaxBlocks = 255;            // ell may not exceed 255
constexpr std::size_t kZeroPadBytes = 64;          // s_in_bytes of SHA-256

using Block = std::array<std::uint8_t, kBlockBytes>;

// Every digest after b_0 hashes chain || I2OSP(i, 1) || DST_prime, where
// DST_prime is the tag followed by one byte holding its length. The input is
// laid out once per expansion; each digest rewrites the first 33 bytes, so it
// is absorbed with one update.
class LinkInput {
 public:
  LinkInput(const std::uint8_t* dst, std::size_t dst_len) noexcept
      : len_(kDstOffset + dst_len + 1) {
    std::memcpy(bytes_.data() + kDstOffset, dst, dst_len);
    bytes_[kDstOffset + dst_len] = static_cast<std::uint8_t>(dst_len);
  }
  void set(const Block& chain, std::uint8_t index) noexcept {
    std::memcpy(bytes_.data(), chain.data(), kBlockBytes);
    bytes_[kBlockBytes] = index;
  }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return len_; }
  // DST_prime alone, for b_0.
  const std::uint8_t* dst_prime() const noexcept { return bytes_.data() + kDstOffset; }
  std::size_t dst_prime_len() const noexcept { return len_ - kDstOffset; }

 private:
  static constexpr std::size_t kDstOffset = kBlockBytes + 1;
  std::array<std::uint8_t, kDstOffset + kMaxTagBytes + 1> bytes_;
  std::size_t len_;
};

// Messages up to this size are laid out with the bytes after them and hashed
// with one update; the identity labels of a context are short.
constexpr std::size_t kInlineMessageBytes = 128;

// b_0 = H(Z_pad || msg || I2OSP(len, 2) || 0x00 || DST_prime). Z_pad is one
// whole zero block, so the digest starts from the state after it. A long
// message is fed as it stands, so it is neither copied nor bounded.
std::int32_t first_block(const std::uint8_t* msg, std::size_t msg_len, std::size_t out_len,
                         const LinkInput& link, Block& b0) noexcept {
  static_assert(kZeroPadBytes == 64, "Z_pad must be exactly one SHA-256 block");
  const std::uint8_t trailer[3] = {static_cast<std::uint8_t>(out_len >> 8),
                                   static_cast<std::uint8_t>(out_len), 0x00};
  Sha256 sha;
  sha.init_after_zero_block();
  if (msg_len <= kInlineMessageBytes) {
    std::array<std::uint8_t, kInlineMessageBytes + sizeof(trailer) + kMaxTagBytes + 1> input;
    if (msg_len != 0) std::memcpy(input.data(), msg, msg_len);
    std::memcpy(input.data() + msg_len, trailer, sizeof(trailer));
    std::memcpy(input.data() + msg_len + sizeof(trailer), link.dst_prime(), link.dst_prime_len());
    if (sha.update(input.data(), msg_len + sizeof(trailer) + link.dst_prime_len()) != 0) return -1;
  } else {
    if (sha.update(msg, msg_len) != 0) return -1;
    if (sha.update(trailer, sizeof(trailer)) != 0) return -1;
    if (sha.update(link.dst_prime(), link.dst_prime_len()) != 0) return -1;
  }
  return sha.final(b0);
}

// b_i = H(chain || I2OSP(i, 1) || DST_prime), where chain is b_0 for i = 1 and
// b_0 XOR b_(i-1) after that.
std::int32_t next_block(LinkInput& link, const Block& chain, std::uint8_t index,
                        Block& out) noexcept {
  link.set(chain, index);
  Sha256 sha;
  if (sha.init() != 0) return -1;
  if (sha.update(link.data(), link.size()) != 0) return -1;
  return sha.final(out);
}

// Writes ell = ceil(out_len / 32) whole blocks to |blocks|, which must hold
// ell * 32 bytes. The caller has checked the tag and length bounds.
std::int32_t expand_blocks(const std::uint8_t* msg, std::size_t msg_len, const std::uint8_t* dst,
                           std::size_t dst_len, std::size_t out_len,
                           std::uint8_t* blocks) noexcept {
  LinkInput link(dst, dst_len);
  const std::size_t ell = (out_len + kBlockBytes - 1) / kBlockBytes;
  Block b0;
  if (first_block(msg, msg_len, out_len, link, b0) != 0) return -1;
  Block chain = b0;
  Block bi;
  for (std::size_t i = 1; i <= ell; ++i) {
    if (next_block(link, chain, static_cast<std::uint8_t>(i), bi) != 0) return -1;
    std::memcpy(blocks + (i - 1) * kBlockBytes, bi.data(), kBlockBytes);
    for (std::size_t j = 0; j < kBlockBytes; ++j) chain[j] = b0[j] ^ bi[j];
  }
  return 0;
}

}  // namespace

std::int32_t expand_message_xmd_any(const std::uint8_t* msg, std::size_t msg_len,
                                    const std::uint8_t* dst, std::size_t dst_len,
                                    std::span<std::uint8_t> out) noexcept {
  if (dst_len > kMaxTagBytes) return -1;
  if (out.empty() || out.size() > kMaxBlocks * kBlockBytes) return -1;
  std::array<std::uint8_t, kMaxBlocks * kBlockBytes> blocks;
  if (expand_blocks(msg, msg_len, dst, dst_len, out.size(), blocks.data()) != 0) return -1;
  std::memcpy(out.data(), blocks.data(), out.size());
  return 0;
}

std::int32_t expand_message_xmd(const std::uint8_t* msg, std::size_t msg_len,
                                const std::uint8_t* dst, std::size_t dst_len,
                                std::span<std::uint8_t, kUniformBytes> uniform) noexcept {
  if (dst_len > kMaxTagBytes) return -1;
  std::array<std::uint8_t, kUniformBytes> blocks;
  if (expand_blocks(msg, msg_len, dst, dst_len, kUniformBytes, blocks.data()) != 0) return -1;
  std::memcpy(uniform.data(), blocks.data(), kUniformBytes);
  return 0;
}

namespace {

std::int32_t expand_with_tag(const std::uint8_t* msg, std::size_t msg_len, const char* tag,
                             std::span<std::uint8_t, kUniformBytes> uniform) noexcept {
  return expand_message_xmd(msg, msg_len, reinterpret_cast<const std::uint8_t*>(tag),
                            std::strlen(tag), uniform);
}

}  // namespace

std::int32_t hash_to_fr(const std::uint8_t* msg, std::size_t msg_len, const char* tag,
                        const BIGNUM* m, BN_CTX* ctx, Bn* out) noexcept {
  std::array<std::uint8_t, kUniformBytes> uniform;
  if (expand_with_tag(msg, msg_len, tag, uniform) != 0) return -1;
  Bn v(BN_bin2bn(uniform.data(), static_cast<int>(uniform.size()), nullptr));
  if (!v) return -1;
  Bn result(BN_new());
  if (!result) return -1;
  if (BN_div(nullptr, result.get(), v.get(), m, ctx) != 1) return -1;
  *out = std::move(result);
  return 0;
}

std::int32_t hash_to_fr_montgomery(BIGNUM* out, const std::uint8_t* msg, std::size_t msg_len,
                                   const char* tag, const Montgomery& field, BN_CTX* ctx) noexcept {
  std::array<std::uint8_t, kUniformBytes> uniform;
  if (expand_with_tag(msg, msg_len, tag, uniform) != 0) return -1;
  return reduce_uniform_to_montgomery(out, uniform, field, ctx);
}

}  // namespace ketvo
