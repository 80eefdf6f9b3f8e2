// SPDX-License-Identifier: Apache-2.0
// The identity labels of a context expanded side by side: each label's 64
// uniform bytes, expand_message_xmd under one tag, computed for up to
// kLabelLanes labels at once on interleaved SHA-256 streams.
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
// kLabelLanes labels under one NUL-terminated |tag|. The tag's part of every
// digest is laid out once, when the expander is made. Labels are public, so
// nothing is wiped.
class LabelExpander {
 public:
  explicit LabelExpander(const char* tag) noexcept;
  LabelExpander(const LabelExpander&) = delete;
  LabelExpander& operator=(const LabelExpander&) = delete;

  // expand sets out[i] to expand_message_xmd(labels[i], tag) for every i.
  // |out| has at least as many entries as |labels|, of which there are at
  // most kLabelLanes. Returns 0, or -1 with |out| untouched for a tag over
  // 255 bytes or too many labels.
  std::int32_t expand(std::span<const ByteView> labels, std::span<Uniform> out) noexcept;

 private:
  LabelExpander(std::size_t tag_len, const char* tag) noexcept;
  bool tag_fits_;
  Expander expander_;
};

// identity_hash sets |*out| to the hash of one identity label to Fr: a user
// key's x, or the pivot's hash. Like the labels of a context, the label and
// its hash are public, so nothing is wiped. Returns 0, or -1 with |*out|
// untouched.
std::int32_t identity_hash(ByteView label, Fr* out) noexcept;

// LabelUniforms hands out the uniform bytes of the labels of one parsed
// context under one tag, expanding them kLabelLanes at a time as the labels
// are asked for in blob order. Labels with the bytes of |leave_out|
// (decapsulation's pivot, whose factors are the ones left out) are not
// expanded along with the others; no blob label is empty, so an empty
// |leave_out| leaves none out. |labels| and |leave_out| must outlive it.
class LabelUniforms {
 public:
  LabelUniforms(const char* tag, const LabelViews& labels, ByteView leave_out = {}) noexcept;
  LabelUniforms(const LabelUniforms&) = delete;
  LabelUniforms& operator=(const LabelUniforms&) = delete;

  // uniform returns the 64 uniform bytes of label |i|, valid until the next
  // call, or null for a tag over 255 bytes or an index past the last label.
  // Any index gives its own label's bytes; asked for in increasing order,
  // the labels are expanded kLabelLanes at a time.
  const Uniform* uniform(std::size_t i) noexcept;

 private:
  LabelExpander expander_;
  const LabelViews& labels_;
  ByteView leave_out_;
  std::size_t grouped_ = 0;  // labels in the current group
  std::array<std::size_t, kLabelLanes> indices_;
  std::array<Uniform, kLabelLanes> uniforms_;
};

}  // namespace ketvo
