// SPDX-License-Identifier: Apache-2.0
#include "labels_blob.h"

#include <algorithm>
#include <cstring>

#include "error_text.h"
#include "messages.h"

namespace ketvo {
namespace {

constexpr std::size_t kCountBytes = 4;
constexpr std::size_t kLengthBytes = 2;
constexpr std::size_t kSmallestLabelBytes = kLengthBytes + 1;

std::uint32_t read_u32_be(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

std::size_t read_u16_be(const std::uint8_t* p) noexcept {
  return (std::size_t{p[0]} << 8) | std::size_t{p[1]};
}

// The count field is outside input, so the arrays are sized by what the blob
// can hold rather than by what it claims: every label before the last recorded
// one takes at least 3 bytes, and the last may be a bare 2-byte length.
std::size_t entries_for(std::uint32_t count, std::size_t blob_len) noexcept {
  const std::size_t can_hold = (blob_len - kCountBytes) / kSmallestLabelBytes + 1;
  return std::max<std::size_t>(1, std::min<std::size_t>(count, can_hold));
}

// True when |label| sorts strictly after |previous|.
bool follows(const std::uint8_t* previous, std::size_t previous_len, const std::uint8_t* label,
             std::size_t label_len) noexcept {
  const int order = std::memcmp(previous, label, std::min(previous_len, label_len));
  return order < 0 || (order == 0 && previous_len < label_len);
}

}  // namespace

std::int32_t parse_labels_blob(const std::uint8_t* blob, std::size_t blob_len,
                               std::size_t* out_label_count,
                               HeapArray<const std::uint8_t*>* out_label_ptrs,
                               HeapArray<std::size_t>* out_label_lens) noexcept {
  if (blob_len < kCountBytes) return fail(messages::kShortBlob);
  const std::uint32_t count = read_u32_be(blob);

  const std::size_t entries = entries_for(count, blob_len);
  HeapArray<const std::uint8_t*> ptrs(
      static_cast<const std::uint8_t**>(heap_calloc(entries, sizeof(const std::uint8_t*))));
  HeapArray<std::size_t> lens(static_cast<std::size_t*>(heap_calloc(entries, sizeof(std::size_t))));
  if (!ptrs || !lens) return fail(messages::kNoMemory);

  std::size_t pos = kCountBytes;
  for (std::size_t i = 0; i < count; ++i) {
    if (pos + kLengthBytes > blob_len) return fail(messages::kTruncatedLength);
    const std::size_t len = read_u16_be(blob + pos);
    if (pos + kLengthBytes + len > blob_len) return fail(messages::kTruncatedBytes);
    ptrs[i] = blob + pos + kLengthBytes;
    lens[i] = len;
    if (len == 0) return fail(messages::kEmptyLabel);
    if (i > 0 && !follows(ptrs[i - 1], lens[i - 1], ptrs[i], len)) {
      return fail(messages::kNotCanonical);
    }
    pos += kLengthBytes + len;
  }
  if (pos != blob_len) return fail(messages::kTrailingBytes);

  *out_label_count = count;
  *out_label_ptrs = std::move(ptrs);
  *out_label_lens = std::move(lens);
  return 0;
}

}  // namespace ketvo
