// SPDX-License-Identifier: Apache-2.0
// The benchmarks' labels: short distinct ids of one width, "member-%08u" for
// 0 .. n-1, so that numeric order is byte order, in a canonical labels blob.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench {

inline constexpr std::size_t kMemberLabelLen = 15;  // "member-" + 8 digits

// The labels blob of members 0 .. n-1: a 4-byte big-endian count, then per
// label a 2-byte big-endian length and the label's bytes.
inline std::vector<std::uint8_t> make_member_blob(std::size_t n) {
  std::vector<std::uint8_t> blob;
  blob.reserve(4 + n * (2 + kMemberLabelLen));
  for (int shift = 24; shift >= 0; shift -= 8)
    blob.push_back(static_cast<std::uint8_t>(n >> shift));
  char label[kMemberLabelLen + 1];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(label, sizeof label, "member-%08u", static_cast<unsigned>(i));
    blob.push_back(0);
    blob.push_back(static_cast<std::uint8_t>(kMemberLabelLen));
    blob.insert(blob.end(), label, label + kMemberLabelLen);
  }
  return blob;
}

}  // namespace bench
