// SPDX-License-Identifier: Apache-2.0
#include "fields.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace conform::explore {
namespace {

// A label a count adds is this long at most, shorter in a large context.
constexpr std::size_t kNewLabelBytes = 24;
constexpr std::size_t kNewLabelBytesMany = 8;

NumberField length_of(Bytes& b, std::function<void()> also = {}) {
  return NumberField{b.size(), kLongestBytes, [&b, also](std::size_t n, Rng& rng) {
                       if (also) also();
                       resize(b, n, rng);
                     }};
}

// The capacities of the last call's outputs that a length describes (the
// digest of a preparation has none).
void add_capacities(Program& p, std::vector<NumberField>& fields) {
  const Sequence s = compile(p);
  const Call& last = s.back().call;
  for (std::size_t i = 0; i < last.outputs.size() && i < 2; ++i) {
    if (last.fn == Fn::kPrepareContext && i == 1) continue;
    fields.push_back(NumberField{last.outputs[i].capacity,
                                 std::numeric_limits<std::uint16_t>::max(),
                                 [&p, i](std::size_t n, Rng&) {
                                   p.buffers[i] = Buffer::kGiven;
                                   p.extra[i] = static_cast<std::uint16_t>(std::min<std::size_t>(
                                       n, std::numeric_limits<std::uint16_t>::max()));
                                 }});
  }
}

}  // namespace

std::vector<NumberField> number_fields(Program& p) {
  std::vector<NumberField> fields;
  fields.push_back(NumberField{p.labels.size(), kMostLabels,
                               [&p](std::size_t n, Rng& rng) { set_label_count(p, n, rng); }});
  for (Bytes& label : p.labels) fields.push_back(length_of(label));
  if (p.raw_blob) {
    fields.push_back(length_of(p.blob));
  } else {
    // A blob of the most labels of the longest length is never made.
    fields.push_back(NumberField{unchecked_blob(p.labels).size(), 4 * kLongestBytes,
                                 [&p](std::size_t n, Rng& rng) { set_blob_size(p, n, rng); }});
  }
  fields.push_back(length_of(p.seed));
  fields.push_back(length_of(p.master_seed, [&p] { p.own_master_seed = true; }));
  if (p.outsider || p.labels.empty()) fields.push_back(length_of(p.label));
  for (Given* g : {&p.key, &p.header}) {
    if (g->literal) fields.push_back(length_of(g->bytes));
  }
  fields.push_back(NumberField{p.max_labels, UINT32_MAX, [&p](std::size_t n, Rng&) {
                                 p.max_labels = static_cast<std::uint32_t>(
                                     std::min<std::size_t>(n, UINT32_MAX));
                               }});
  add_capacities(p, fields);
  return fields;
}

std::vector<Bytes*> byte_fields(Program& p) {
  std::vector<Bytes*> fields;
  for (Bytes& label : p.labels) fields.push_back(&label);
  fields.push_back(&p.seed);
  if (p.own_master_seed) fields.push_back(&p.master_seed);
  if (p.outsider || p.labels.empty()) fields.push_back(&p.label);
  for (Given* g : {&p.key, &p.header}) {
    if (g->literal) fields.push_back(&g->bytes);
  }
  if (p.raw_blob) fields.push_back(&p.blob);
  return fields;
}

void settle(Program& p) {
  if (p.labels.size() > kMostLabels) p.labels.resize(kMostLabels);
  p.labels = canonical(std::move(p.labels));
}

std::uint8_t pick_byte(Rng& rng) {
  static constexpr std::uint8_t kBytes[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 'a', 0x20, 0xfe};
  return rng.below(2) == 0 ? kBytes[rng.below(std::size(kBytes))]
                           : static_cast<std::uint8_t>(rng.next());
}

void resize(Bytes& b, std::size_t n, Rng& rng) {
  n = std::min(n, kLongestBytes);
  const std::size_t old = b.size();
  b.resize(n);
  if (n <= old) return;
  const std::uint64_t fill = rng.below(3);
  const std::uint8_t same = pick_byte(rng);
  for (std::size_t i = old; i < n; ++i) {
    b[i] = fill == 0               ? static_cast<std::uint8_t>(rng.next())
           : fill == 1 || old == 0 ? same
                                   : b[i % old];
  }
}

void set_label_count(Program& p, std::size_t n, Rng& rng) {
  std::vector<Bytes>& labels = p.labels;
  n = std::min(n, kMostLabels);
  const std::size_t longest = n > 64 ? kNewLabelBytesMany : kNewLabelBytes;
  while (labels.size() > n) {
    labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(rng.below(labels.size())));
  }
  // New labels are random, so that repeats, which the blob drops, are rare.
  for (std::size_t tries = 0; labels.size() < n && tries < 4; ++tries) {
    while (labels.size() < n) labels.push_back(rng.bytes(1 + rng.below(longest)));
    labels = canonical(std::move(labels));
  }
}

void set_blob_size(Program& p, std::size_t want, Rng& rng) {
  if (p.labels.empty()) return;
  const std::size_t size = unchecked_blob(p.labels).size();
  Bytes& label = p.labels[rng.below(p.labels.size())];
  if (want > size && want - size + label.size() <= kLongestBytes) {
    resize(label, label.size() + (want - size), rng);
  } else if (want < size && size - want < label.size()) {
    label.resize(label.size() - (size - want));
  }
}

}  // namespace conform::explore
