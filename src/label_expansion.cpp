// SPDX-License-Identifier: Apache-2.0
#include "label_expansion.h"

#include <cstring>

#include "hash_to_field.h"

namespace ketvo {
namespace {

// Two empty labels are equal whatever their pointers, and memcmp is never handed a null pointer
// that comes with a zero length.
bool same_bytes(const ByteView& a, const ByteView& b) noexcept {
  return a.len == b.len && (a.len == 0 || std::memcmp(a.data, b.data, a.len) == 0);
}

}  // namespace

LabelExpander::LabelExpander(const char* tag) noexcept : LabelExpander(std::strlen(tag), tag) {}

// An over-long tag is laid out as its first 255 bytes, never read past, and
// refused by expand().
LabelExpander::LabelExpander(std::size_t tag_len, const char* tag) noexcept
    : tag_fits_(tag_len <= kMaxTagBytes),
      expander_(reinterpret_cast<const std::uint8_t*>(tag), tag_fits_ ? tag_len : kMaxTagBytes,
                kUniformBytes) {}

std::int32_t LabelExpander::expand(std::span<const ByteView> labels,
                                   std::span<Uniform> out) noexcept {
  if (!tag_fits_ || labels.size() > kLabelLanes || out.size() < labels.size()) return -1;
  // Expander::expand needs at least one message, so an empty group succeeds here without reaching
  // it.
  if (labels.empty()) return 0;
  std::array<std::uint8_t*, kLabelLanes> outs;
  // For 64 bytes the expander writes (64 + 31) / 32 = 2 whole blocks, so the digests go straight
  // into the caller's arrays with nothing to trim.
  for (std::size_t i = 0; i < labels.size(); ++i) outs[i] = out[i].data();
  expander_.expand(labels.data(), outs.data(), labels.size());
  return 0;
}

std::int32_t identity_hash(ByteView label, Fr* out) noexcept {
  Uniform uniform;
  if (LabelExpander(kIdentityTag).expand({&label, 1}, {&uniform, 1}) != 0) return -1;
  // fr_from_uniform without its scrub: (v / R^2)·R^2.
  if (fr_from_uniform_over_r2(uniform, out) != 0) return -1;
  return mod_mul_r_squared_power(out, 1);
}

LabelUniforms::LabelUniforms(const char* tag, const LabelViews& labels, ByteView leave_out) noexcept
    : expander_(tag), labels_(labels), leave_out_(leave_out) {}

// Serves label i from the current group, or expands a new group starting at i. With four lanes and
// label 2 left out, asking for 0 expands 0, 1, 3 and 4, and later requests for 1, 3 and 4 cost no
// hashing. A new group overwrites the arrays, so earlier pointers then show other labels' bytes.
const Uniform* LabelUniforms::uniform(std::size_t i) noexcept {
  for (std::size_t j = 0; j < grouped_; ++j) {
    if (indices_[j] == i) return &uniforms_[j];
  }
  std::array<ByteView, kLabelLanes> group;
  std::size_t n = 0;
  for (std::size_t j = i; j < labels_.count && n < kLabelLanes; ++j) {
    const ByteView label{labels_.ptrs[j], labels_.lens[j]};
    // Label i itself is kept even when it equals the left-out one, so slot 0 belongs to the label
    // asked for.
    if (j != i && same_bytes(label, leave_out_)) continue;
    group[n] = label;
    indices_[n] = j;
    ++n;
  }
  // indices_ already describes the new group while uniforms_ does not, so a failed expansion must
  // leave no entry that the lookup above could match.
  grouped_ = 0;
  if (n == 0) return nullptr;  // past the last label
  if (expander_.expand(std::span<const ByteView>(group.data(), n), uniforms_) != 0) return nullptr;
  grouped_ = n;
  return &uniforms_[0];
}

}  // namespace ketvo
