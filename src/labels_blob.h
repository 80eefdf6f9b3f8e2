// SPDX-License-Identifier: Apache-2.0
// The labels blob: a 4-byte big-endian label count, then per label a 2-byte
// big-endian length (1 to 65535) and the label's bytes, each label strictly
// greater than the one before it (unsigned bytes, a proper prefix first), so
// that a set of labels has exactly one blob.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ownership.h"

namespace ketvo {

// parse_labels_blob validates |blob| in one forward pass and returns views of
// its labels: entry i of |*out_label_ptrs| points at label i inside |blob| and
// entry i of |*out_label_lens| is its length. Label bytes are never copied, so
// the views live only as long as the caller's blob. On success returns 0 and
// writes all three outputs (for a count of 0 each array still holds one unused
// entry); on failure writes the reason to the error text, returns -1 and
// writes no output. |blob| must not be null.
std::int32_t parse_labels_blob(const std::uint8_t* blob, std::size_t blob_len,
                               std::size_t* out_label_count,
                               HeapArray<const std::uint8_t*>* out_label_ptrs,
                               HeapArray<std::size_t>* out_label_lens) noexcept;

// LabelViews holds the three results of one parse for the callers that walk
// the labels.
struct LabelViews {
  std::size_t count = 0;
  HeapArray<const std::uint8_t*> ptrs;
  HeapArray<std::size_t> lens;
};

inline std::int32_t parse_labels_blob(const std::uint8_t* blob, std::size_t blob_len,
                                      LabelViews* out) noexcept {
  return parse_labels_blob(blob, blob_len, &out->count, &out->ptrs, &out->lens);
}

}  // namespace ketvo
