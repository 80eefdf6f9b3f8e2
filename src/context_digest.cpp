// SPDX-License-Identifier: Apache-2.0
#include "context_digest.h"

#include "sha256.h"

namespace ketvo {

// Feeds the pieces to one hash state in turn, so no joined buffer is needed; a failed step returns
// before final writes the digest.
std::int32_t compute_context_digest(const std::uint8_t* blob, std::size_t blob_len,
                                    std::span<std::uint8_t, kDigestBytes> out_digest) noexcept {
  // Hashed explicitly because the sizeof - 1 below drops the id's own terminator, leaving exactly
  // one zero before the blob.
  static constexpr std::uint8_t kSeparator = 0x00;
  Sha256 sha;
  if (sha.init() != 0) return -1;
  if (sha.update(kFamilyId, sizeof(kFamilyId) - 1) != 0) return -1;
  if (sha.update(&kSeparator, 1) != 0) return -1;
  if (sha.update(blob, blob_len) != 0) return -1;
  return sha.final(out_digest);
}

}  // namespace ketvo
