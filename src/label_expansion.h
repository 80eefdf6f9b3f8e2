// SPDX-License-Identifier: Apache-2.0
// The identity hashes H(L) of labels, the one route from a label to its
// element: each label's 64 uniform bytes (expand_message_xmd under the H-ID
// tag), computed for up to kLabelLanes labels at once on interleaved
// SHA-256 streams, then reduced to H(L) / R^2 (scalar_field.h). Labels and
// their hashes are public, so nothing here is wiped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "expansion.h"
#include "labels_blob.h"
#include "scalar_field.h"

namespace ketvo {

// The labels expanded at once.
inline constexpr std::size_t kLabelLanes = 4;
static_assert(kLabelLanes <= kSha256MaxLanes, "one SHA-256 stream per label");

using Uniform = std::array<std::uint8_t, kUniformBytes>;

// LabelExpander is the batched label hasher: the 64 uniform bytes of up to
// kLabelLanes labels under one NUL-terminated |tag| of at most 255 bytes.
// The tag's part of every digest is laid out once, when the expander is
// made.
class LabelExpander {
 public:
  explicit LabelExpander(const char* tag) noexcept;
  LabelExpander(const LabelExpander&) = delete;
  LabelExpander& operator=(const LabelExpander&) = delete;

  // expand sets out[i] to expand_message_xmd(labels[i], tag) for every i.
  // |out| has at least as many entries as |labels|, of which there are at
  // most kLabelLanes (contracts the callers keep).
  void expand(std::span<const ByteView> labels, std::span<Uniform> out) noexcept;

 private:
  Expander expander_;
};

// identity_hash sets |*out| to H(|label|): a user key's x, or the pivot's
// hash.
void identity_hash(ByteView label, Fr* out) noexcept;

// LabelList is |count| labels, label i the lens[i] bytes at ptrs[i]: the
// labels of a parsed context, or one label on its own.
struct LabelList {
  const std::uint8_t* const* ptrs;
  const std::size_t* lens;
  std::size_t count;
};

inline LabelList list_of(const LabelViews& views) noexcept {
  return {views.ptrs.get(), views.lens.get(), views.count};
}

// LabelHashes walks |labels| in order and hands out H(L) / R^2 for each,
// expanding them kLabelLanes at a time. Labels with the bytes of a
// non-empty |leave_out| (decapsulation's pivot, whose factors are the ones
// left out) are skipped here, and only here, and counted; an empty
// |leave_out| leaves none out. The labels and |leave_out| must outlive it.
class LabelHashes {
 public:
  explicit LabelHashes(LabelList labels, ByteView leave_out = {}) noexcept;
  LabelHashes(const LabelHashes&) = delete;
  LabelHashes& operator=(const LabelHashes&) = delete;

  // next sets |*over_r2| to H(L) / R^2 of the next label not left out and
  // returns true, or returns false with |*over_r2| untouched once every
  // label has been walked.
  bool next(Fr* over_r2) noexcept;

  std::size_t hashed() const noexcept { return hashed_; }      // labels handed out so far
  std::size_t left_out() const noexcept { return left_out_; }  // labels skipped so far

 private:
  // expand_group expands the next labels not left out, up to kLabelLanes.
  void expand_group() noexcept;

  LabelExpander expander_;
  LabelList labels_;
  ByteView leave_out_;
  std::size_t walked_ = 0;   // labels of the blob grouped or skipped
  std::size_t grouped_ = 0;  // labels in the current group
  std::size_t taken_ = 0;    // of those, handed out
  std::size_t hashed_ = 0;
  std::size_t left_out_ = 0;
  std::array<Uniform, kLabelLanes> uniforms_;
};

}  // namespace ketvo
