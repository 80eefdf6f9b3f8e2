// SPDX-License-Identifier: Apache-2.0
#include "label_expansion.h"

#include <cstring>

#include "contract.h"
#include "hash_to_field.h"

namespace ketvo {
namespace {

bool same_bytes(const ByteView& a, const ByteView& b) noexcept {
  return a.len == b.len && std::memcmp(a.data, b.data, a.len) == 0;
}

Expander label_expander(ByteView tag) noexcept {
  KETVO_EXPECTS(tag.len <= kMaxTagBytes);
  return Expander(tag.data, tag.len, kUniformBytes);
}

}  // namespace

LabelExpander::LabelExpander(const char* tag) noexcept : expander_(label_expander(tag_view(tag))) {}

void LabelExpander::expand(std::span<const ByteView> labels, std::span<Uniform> out) noexcept {
  KETVO_EXPECTS(labels.size() <= kLabelLanes && out.size() >= labels.size());
  if (labels.empty()) return;
  std::array<std::uint8_t*, kLabelLanes> outs;
  for (std::size_t i = 0; i < labels.size(); ++i) outs[i] = out[i].data();
  expander_.expand(labels.data(), outs.data(), labels.size());
}

// The same route as the labels of a context: (H(L) / R^2)·R^2.
void identity_hash(ByteView label, Fr* out) noexcept {
  LabelHashes hashes({&label.data, &label.len, 1});
  hashes.next(out);
  mod_mul_r_squared_power(out, 1);
}

LabelHashes::LabelHashes(LabelList labels, ByteView leave_out) noexcept
    : expander_(kIdentityTag), labels_(labels), leave_out_(leave_out) {}

void LabelHashes::expand_group() noexcept {
  std::array<ByteView, kLabelLanes> group;
  std::size_t n = 0;
  for (; walked_ < labels_.count && n < kLabelLanes; ++walked_) {
    const ByteView label{labels_.ptrs[walked_], labels_.lens[walked_]};
    if (leave_out_.len != 0 && same_bytes(label, leave_out_)) {
      ++left_out_;
      continue;
    }
    group[n++] = label;
  }
  expander_.expand(std::span<const ByteView>(group.data(), n), uniforms_);
  grouped_ = n;
  taken_ = 0;
}

bool LabelHashes::next(Fr* over_r2) noexcept {
  if (taken_ == grouped_) expand_group();
  if (taken_ == grouped_) return false;  // every label walked
  fr_from_uniform_over_r2(uniforms_[taken_++], over_r2);
  ++hashed_;
  return true;
}

}  // namespace ketvo
