// SPDX-License-Identifier: Apache-2.0
// The context digest: SHA-256 over the family id, one zero byte and the raw
// labels blob. It involves no key, so a blob has one digest under every
// provider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ketvo {

inline constexpr std::size_t kDigestBytes = 32;
inline constexpr const char kFamilyId[] = "ibbe_delerablee_bls12_381_mcl_v1";

// compute_context_digest returns 0 and fills |out_digest|, or -1 when a
// SHA-256 step fails (|out_digest| is then not to be relied on).
std::int32_t compute_context_digest(const std::uint8_t* blob, std::size_t blob_len,
                                    std::span<std::uint8_t, kDigestBytes> out_digest) noexcept;

}  // namespace ketvo
