// SPDX-License-Identifier: Apache-2.0
#include "hash_to_field.h"

#include <openssl/crypto.h>

#include <array>
#include <limits>

#include "contract.h"
#include "sha256.h"

namespace ketvo {

void expand_message_xmd(ByteView head, ByteView rest, ByteView dst,
                        std::span<std::uint8_t, kUniformBytes> uniform) noexcept {
  KETVO_EXPECTS(dst.len <= kMaxTagBytes && head.len <= kSha256BlockBytes &&
                rest.len <= std::numeric_limits<std::size_t>::max() - head.len);
  Expander expander(dst.data, dst.len, kUniformBytes);
  std::uint8_t* const out = uniform.data();
  expander.expand(&rest, &out, 1, head);
  expander.wipe();
  // The frames of the expansion's callees lie below the Expander: the
  // registers they save may hold message bytes.
  scrub_dead_stack(1024);
}

void hash_to_fr(ByteView head, ByteView rest, const char* tag, Fr* out) noexcept {
  std::array<std::uint8_t, kUniformBytes> uniform;
  expand_message_xmd(head, rest, tag_view(tag), uniform);
  fr_from_uniform(uniform, out);
  OPENSSL_cleanse(uniform.data(), uniform.size());
  scrub_dead_stack(1024);  // the reduction's frames, about 450 bytes with g++
}

}  // namespace ketvo
