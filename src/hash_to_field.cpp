// SPDX-License-Identifier: Apache-2.0
#include "hash_to_field.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <limits>

#include "expansion.h"
#include "sha256.h"

namespace ketvo {
namespace {

// An expansion of head || msg whose stack state is wiped when it returns,
// for input that may be secret (the master seed, the context digest and the
// encapsulation seed). Writes ell = ceil(out_len / 32) whole blocks to
// |blocks|, which must hold ell * 32 bytes. The caller has checked the tag,
// head and length bounds.
void expand_blocks_wiped(ByteView head, const std::uint8_t* msg, std::size_t msg_len,
                         const std::uint8_t* dst, std::size_t dst_len, std::size_t out_len,
                         std::uint8_t* blocks) noexcept {
  Expander expander(dst, dst_len, out_len);
  const ByteView message{msg, msg_len};
  expander.expand(&message, &blocks, 1, head);
  expander.wipe();
  // The frames of the expansion's callees lie below the Expander: the
  // registers they save may hold message bytes.
  scrub_dead_stack(1024);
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
  expand_blocks_wiped({}, msg, msg_len, dst, dst_len, out.size(), blocks.data());
  std::memcpy(out.data(), blocks.data(), out.size());
  OPENSSL_cleanse(blocks.data(), ell_bytes);
  return 0;
}

std::int32_t expand_message_xmd(const std::uint8_t* msg, std::size_t msg_len,
                                const std::uint8_t* dst, std::size_t dst_len,
                                std::span<std::uint8_t, kUniformBytes> uniform) noexcept {
  if (dst_len > kMaxTagBytes) return -1;
  expand_blocks_wiped({}, msg, msg_len, dst, dst_len, kUniformBytes, uniform.data());
  return 0;
}

namespace {

const std::uint8_t* tag_bytes(const char* tag) noexcept {
  return reinterpret_cast<const std::uint8_t*>(tag);
}

}  // namespace

std::int32_t hash_to_fr(ByteView head, ByteView rest, const char* tag, Fr* out) noexcept {
  const std::size_t tag_len = std::strlen(tag);
  if (tag_len > kMaxTagBytes || head.len > kSha256BlockBytes) return -1;
  if (rest.len > std::numeric_limits<std::size_t>::max() - head.len) return -1;
  std::array<std::uint8_t, kUniformBytes> uniform;
  expand_blocks_wiped(head, rest.data, rest.len, tag_bytes(tag), tag_len, kUniformBytes,
                      uniform.data());
  const std::int32_t status = fr_from_uniform(uniform, out);
  OPENSSL_cleanse(uniform.data(), uniform.size());
  scrub_dead_stack(1024);  // the reduction's frames, about 450 bytes with g++
  return status;
}

std::int32_t hash_to_fr(const std::uint8_t* msg, std::size_t msg_len, const char* tag,
                        Fr* out) noexcept {
  return hash_to_fr({}, {msg, msg_len}, tag, out);
}

}  // namespace ketvo
