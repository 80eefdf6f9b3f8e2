// SPDX-License-Identifier: Apache-2.0
#include "mutation.h"

#include <algorithm>

#include "compare_steps.h"
#include "fields.h"
#include "groups.h"

namespace conform::explore {
namespace {

std::size_t pick_length(Rng& rng, std::size_t now) {
  static constexpr std::size_t kLengths[] = {
      0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,   12,   13,   15,  16,  17,
      20,  23,  24,  31,  32,  33,  47,  48,  49,  54,  55,  56,   57,   58,   63,  64,  65,
      100, 111, 118, 119, 120, 121, 127, 128, 129, 183, 184, 191,  192,  200,  239, 247, 248,
      255, 256, 257, 300, 319, 320, 383, 384, 511, 512, 513, 1000, 1023, 1024, 1025};
  switch (rng.below(4)) {
    case 0:
      return kLengths[rng.below(std::size(kLengths))];
    case 1:
      return rng.below(301);
    case 2: {
      const std::size_t step = 1 + rng.below(4);
      return rng.below(2) == 0 ? now + step : now - std::min(now, step);
    }
    default:
      return rng.below(65);
  }
}

std::size_t pick_count(Rng& rng) {
  static constexpr std::size_t kCounts[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                            12, 13, 15, 16, 17, 24, 31, 32, 33, 63, 64, 65};
  if (rng.below(32) == 0) return 255 + rng.below(3);
  return kCounts[rng.below(std::size(kCounts))];
}

std::uint32_t pick_bound(Rng& rng, std::size_t labels) {
  static constexpr std::uint32_t kBounds[] = {0,  1,  2,  3,  4,   5,   7,     8,     15,
                                              16, 63, 64, 65, 255, 256, 65535, 65536, 4294967295u};
  switch (rng.below(3)) {
    case 0:
      return kBounds[rng.below(std::size(kBounds))];
    case 1:
      return static_cast<std::uint32_t>(labels + rng.below(3)) - (labels > 0 ? 1 : 0);
    default:
      return 64;
  }
}

void mutate_bytes(Bytes& b, std::size_t grow, const ByteMutator& bytes) {
  const std::size_t max = std::min(kLongestBytes, b.size() + grow);
  Bytes room = b;
  room.resize(std::max<std::size_t>(max, 1));
  const std::size_t n = bytes(room.data(), b.size(), room.size());
  room.resize(std::min(n, room.size()));
  b = std::move(room);
}

// mutated_number passes |n| as 8 bytes, little-endian, through libFuzzer's
// mutator, which replaces a value the candidate compared with the one it was
// compared against: so a length or count that the candidate checks is met.
std::size_t mutated_number(std::size_t n, const ByteMutator& bytes) {
  std::uint8_t b[8];
  for (std::size_t i = 0; i < 8; ++i)
    b[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * i));
  if (bytes(b, sizeof b, sizeof b) != sizeof b) return n;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return static_cast<std::size_t>(v);
}

// change_bytes makes one change to a string of bytes: most keep its length
// and change one byte, a bit of it or a few with libFuzzer's mutator, so that
// the candidate's comparisons of single bytes are approached step by step.
void change_bytes(Bytes& b, Rng& rng, const ByteMutator& bytes) {
  switch (b.empty() ? rng.below(3) : rng.below(10)) {
    case 0:
    case 1:
      resize(b, pick_length(rng, b.size()), rng);
      break;
    case 2: {
      const std::size_t n = mutated_number(b.size(), bytes);
      if (n <= kLongestBytes) resize(b, n, rng);
      break;
    }
    case 3:
    case 4:
      b[rng.below(b.size())] = pick_byte(rng);
      break;
    case 5:
      b[rng.below(b.size())] ^= static_cast<std::uint8_t>(1u << rng.below(8));
      break;
    case 6:
    case 7: {
      // libFuzzer's mutator within the same length.
      Bytes same = b;
      const std::size_t n = bytes(same.data(), same.size(), same.size());
      if (n == same.size()) b = std::move(same);
      break;
    }
    default:
      mutate_bytes(b, 16, bytes);
  }
}

void change_labels(Program& p, Rng& rng, const ByteMutator& bytes) {
  std::vector<Bytes>& labels = p.labels;
  switch (rng.below(7)) {
    case 0: {  // to a count near an interesting one, or one the candidate compared
      const std::size_t n =
          rng.below(2) == 0 ? pick_count(rng) : mutated_number(labels.size(), bytes);
      set_label_count(p, n > kMostLabels ? pick_count(rng) : n, rng);
      break;
    }
    case 1: {  // one more: new bytes, or a prefix or extension of another
      Bytes label = rng.bytes(pick_length(rng, 8));
      if (!labels.empty() && rng.below(2) == 0) {
        label = labels[rng.below(labels.size())];
        resize(label, pick_length(rng, label.size()), rng);
      }
      labels.push_back(std::move(label));
      break;
    }
    case 2:
      if (!labels.empty())
        labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(rng.below(labels.size())));
      break;
    case 3:
      // The blob to a size the candidate compared its length with.
      set_blob_size(p, mutated_number(unchecked_blob(labels).size(), bytes), rng);
      break;
    default:
      if (labels.empty()) {
        labels.push_back(bytes_of("alpha"));
      } else {
        // Half the time the label that a single call is made with.
        const std::size_t at =
            rng.below(2) == 0 ? p.member % labels.size() : rng.below(labels.size());
        change_bytes(labels[at], rng, bytes);
      }
  }
  settle(p);
}

// change_raw_blob makes the context raw bytes for the parser: the canonical
// blob with a byte-level or structural change.
void change_raw_blob(Program& p, Rng& rng, const ByteMutator& bytes) {
  if (!p.raw_blob || rng.below(4) == 0) {
    p.raw_blob = true;
    p.blob = unchecked_blob(canonical(p.labels));
  }
  Bytes& b = p.blob;
  switch (rng.below(6)) {
    case 0:  // the count field
      if (b.size() >= 4) b[3] = static_cast<std::uint8_t>(b[3] + (rng.below(2) == 0 ? 1 : 0xff));
      break;
    case 1:  // a length field, after the count
      if (b.size() >= 6) b[4 + rng.below(b.size() - 5)] = pick_byte(rng);
      break;
    case 2: {  // two labels in the wrong order, or one twice
      std::vector<Bytes> labels = canonical(p.labels);
      if (labels.size() >= 2) {
        if (rng.below(2) == 0) {
          std::swap(labels[0], labels[1 + rng.below(labels.size() - 1)]);
        } else {
          labels.insert(labels.begin() + 1, labels[0]);
        }
        b = unchecked_blob(labels);
      }
      break;
    }
    case 3:
      b.resize(rng.below(b.size() + 1));
      break;
    default:
      mutate_bytes(b, 8, bytes);
  }
}

void change_given(Given& g, Rng& rng, const ByteMutator& bytes) {
  switch (rng.below(6)) {
    case 0:
      g.literal = !g.literal;
      if (g.literal && g.bytes.empty()) g.bytes = rng.bytes(64);
      break;
    case 1:
      if (g.literal) {
        change_bytes(g.bytes, rng, bytes);
      } else {
        g.changes.clear();
      }
      break;
    case 2:
    case 3:
      // A step on one change already made: its offset stays, its mask moves.
      if (!g.literal && !g.changes.empty()) {
        auto& [at, mask] = g.changes[rng.below(g.changes.size())];
        mask =
            static_cast<std::uint8_t>(rng.below(2) == 0 ? mask ^ (1u << rng.below(8)) : rng.next());
        if (mask == 0) mask = 1;
        break;
      }
      [[fallthrough]];
    default:
      if (g.literal) {
        change_bytes(g.bytes, rng, bytes);
        break;
      }
      if (g.changes.size() < 8) {
        const auto at = static_cast<std::uint8_t>(rng.below(64));
        g.changes.emplace_back(at, static_cast<std::uint8_t>(1 + rng.below(255)));
      }
  }
}

// change_by_hand makes one change of the mutator's own, without the
// candidate's comparisons.
void change_by_hand(Program& p, Rng& rng, const ByteMutator& bytes) {
  switch (rng.below(16)) {
    case 0:
      p.action = static_cast<Action>(rng.below(kActionCount));
      break;
    case 1:
    case 2:
    case 3:
    case 4:
      change_labels(p, rng, bytes);
      p.raw_blob = p.raw_blob && rng.below(2) == 0;
      break;
    case 5:
      change_raw_blob(p, rng, bytes);
      break;
    case 6:
    case 7:
      change_bytes(p.seed, rng, bytes);
      break;
    case 8:
      p.own_master_seed = rng.below(4) != 0;
      change_bytes(p.master_seed, rng, bytes);
      break;
    case 9:
      p.member = static_cast<std::uint8_t>(rng.next());
      p.outsider = rng.below(4) == 0;
      if (p.outsider) change_bytes(p.label, rng, bytes);
      break;
    case 10:
    case 11:
      change_given(rng.below(2) == 0 ? p.key : p.header, rng, bytes);
      break;
    case 12: {
      const std::uint64_t i = rng.below(2);
      p.buffers[i] =
          rng.below(2) == 0 ? Buffer::kExact : static_cast<Buffer>(rng.below(kBufferCount));
      p.extra[i] = static_cast<std::uint16_t>(rng.below(2) == 0 ? rng.below(4) : rng.below(256));
      break;
    }
    case 13:
      p.max_labels = rng.below(2) == 0
                         ? pick_bound(rng, p.labels.size())
                         : static_cast<std::uint32_t>(mutated_number(p.max_labels, bytes));
      break;
    default:
      // Back to the common case: a broadcast over well-formed labels.
      p.action = rng.below(2) == 0 ? Action::kBroadcast : Action::kDecapsulate;
      p.raw_blob = false;
      change_labels(p, rng, bytes);
  }
}

void change_once(Program& p, Rng& rng, const Guide& guide) {
  // Two changes in five are steps towards a comparison the candidate made.
  if (guide.comparisons && rng.below(5) < 2) {
    const std::optional<Comparison> c = guide.comparisons(rng);
    if (c && step_towards(p, *c, rng)) return;
  }
  change_by_hand(p, rng, guide.bytes);
}

Program with_labels(Action action, std::vector<Bytes> labels) {
  Program p;
  p.action = action;
  p.labels = canonical(std::move(labels));
  p.seed = bytes_of("seed");
  p.label = bytes_of("outsider");
  return p;
}

}  // namespace

void mutate(Program& p, Rng& rng, const Guide& guide) {
  // One change most of the time: a step that the candidate's comparisons
  // reward is kept as it is.
  const std::uint64_t changes = rng.below(2) == 0 ? 1 : 2 + rng.below(2);
  for (std::uint64_t n = changes; n > 0; --n) change_once(p, rng, guide);
}

std::vector<Program> seed_programs() {
  std::vector<Program> seeds;
  for (const Action a : {Action::kBroadcast, Action::kDecapsulate, Action::kEncapsulate,
                         Action::kPrepare, Action::kExtract, Action::kNew}) {
    seeds.push_back(with_labels(a, three_labels()));
  }
  std::vector<Bytes> seven;
  for (std::size_t n = 1; n <= 7; ++n)
    seven.push_back(Bytes(n, static_cast<std::uint8_t>('a' + n)));
  seeds.push_back(with_labels(Action::kBroadcast, seven));
  Program raw = with_labels(Action::kPrepare, three_labels());
  raw.raw_blob = true;
  raw.blob = encode_blob(three_labels());
  raw.blob.push_back(0);
  seeds.push_back(raw);
  return seeds;
}

}  // namespace conform::explore
