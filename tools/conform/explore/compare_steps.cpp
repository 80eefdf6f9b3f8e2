// SPDX-License-Identifier: Apache-2.0
#include "compare_steps.h"

#include <algorithm>
#include <optional>

#include "fields.h"

namespace conform::explore {
namespace {

// Matches beyond this many are not told apart: one of the first is taken.
constexpr std::size_t kMostMatches = 256;

// Swap: one side of a comparison, as the program may hold it, and the other.
struct Swap {
  Bytes from;
  Bytes to;
  std::uint64_t from_number = 0;
  std::uint64_t to_number = 0;
  bool number = false;  // also looked for among the program's numbers
};

Bytes encoded(std::uint64_t v, std::size_t width, bool big_endian) {
  Bytes b(width);
  for (std::size_t i = 0; i < width; ++i) {
    b[big_endian ? width - 1 - i : i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  return b;
}

// swaps_of: the ways the program may hold a side of |c|; the constant side
// of a comparison with a constant is only ever the one to put in.
std::vector<Swap> swaps_of(const Comparison& c) {
  std::vector<Swap> swaps;
  auto both_ways = [&](Swap s) {
    swaps.push_back(s);
    if (c.constant) return;
    std::swap(s.from, s.to);
    std::swap(s.from_number, s.to_number);
    swaps.push_back(s);
  };
  if (c.bytes) {
    both_ways(Swap{c.a_bytes, c.b_bytes, 0, 0, false});
    return swaps;
  }
  both_ways(Swap{encoded(c.a, c.width, false), encoded(c.b, c.width, false), c.a, c.b, true});
  if (c.width > 1) {
    both_ways(Swap{encoded(c.a, c.width, true), encoded(c.b, c.width, true), c.a, c.b, false});
  }
  return swaps;
}

// Match: where a side is held: a number field, or an offset in a byte field.
struct Match {
  const Swap* swap = nullptr;
  std::size_t field = 0;
  bool number = false;
  std::size_t offset = 0;
};

// Matches keeps a uniform choice among all it is offered.
class Matches {
 public:
  explicit Matches(Rng& rng) : rng_(rng) {}
  void offer(const Match& m) {
    if (++seen_ <= kMostMatches && rng_.below(seen_) == 0) chosen_ = m;
  }
  bool any() const { return seen_ > 0; }
  const Match& chosen() const { return chosen_; }

 private:
  Rng& rng_;
  std::size_t seen_ = 0;
  Match chosen_;
};

void find_matches(const std::vector<Swap>& swaps, const std::vector<NumberField>& numbers,
                  const std::vector<Bytes*>& bytes, Matches& matches) {
  for (const Swap& s : swaps) {
    for (std::size_t f = 0; s.number && f < numbers.size(); ++f) {
      if (numbers[f].value == s.from_number && s.to_number <= numbers[f].most) {
        matches.offer(Match{&s, f, true, 0});
      }
    }
    for (std::size_t f = 0; f < bytes.size(); ++f) {
      const Bytes& b = *bytes[f];
      for (auto at = b.begin();
           (at = std::search(at, b.end(), s.from.begin(), s.from.end())) != b.end(); ++at) {
        matches.offer(Match{&s, f, false, static_cast<std::size_t>(at - b.begin())});
      }
    }
  }
}

// nudged: the value to set, now and then one off it, for a comparison
// that is an order rather than an equality.
std::size_t nudged(std::uint64_t v, Rng& rng) {
  switch (rng.below(8)) {
    case 0:
      return static_cast<std::size_t>(v + 1);
    case 1:
      return static_cast<std::size_t>(v - (v > 0 ? 1 : 0));
    default:
      return static_cast<std::size_t>(v);
  }
}

void write_at(Bytes& b, std::size_t offset, const Bytes& what) {
  if (b.size() < offset + what.size()) b.resize(std::min(offset + what.size(), kLongestBytes));
  for (std::size_t i = 0; i < what.size() && offset + i < b.size(); ++i) b[offset + i] = what[i];
}

// Put: what put_constant changed: nothing, a number, or a byte field.
struct Put {
  bool changed = false;
  std::optional<std::size_t> byte_field;
};

// put_constant writes a constant that the program holds nowhere into a
// field of its kind: a number that is as wide as a length into a number
// field half the time, else its bytes at some offset of a byte field.
Put put_constant(const Comparison& c, std::vector<NumberField>& numbers, std::vector<Bytes*>& bytes,
                 Rng& rng) {
  if (!c.bytes && c.width >= 4 && rng.below(2) == 0) {
    NumberField& field = numbers[rng.below(numbers.size())];
    if (c.b > field.most) return {};
    field.set(nudged(c.b, rng), rng);
    return Put{true, std::nullopt};
  }
  if (bytes.empty()) return {};
  const std::size_t f = rng.below(bytes.size());
  Bytes& field = *bytes[f];
  const Bytes what = c.bytes ? c.b_bytes : encoded(c.b, c.width, rng.below(2) == 0);
  const std::size_t room = field.size() > what.size() ? field.size() - what.size() : 0;
  write_at(field, rng.below(2) == 0 ? 0 : rng.below(room + 1), what);
  return Put{true, f};
}

// SeenGivens: the made key and header of a decapsulation, as the candidate
// saw them, as byte fields of their own. A step that writes into one adds
// the bytes it changed to the made input's changes: the input stays the
// candidate's own with bytes changed, which is what the judge may allow a
// refusal of, and the reference gets its own with the same changes.
class SeenGivens {
 public:
  SeenGivens(Program& p, const Seen& seen, std::vector<Bytes*>& bytes) : p_(p) {
    first_ = bytes.size();
    const bool decapsulates = p.action == Action::kDecapsulate || p.action == Action::kBroadcast;
    for (auto [given, bytes_seen] : {std::pair{&p.key, &seen.key}, {&p.header, &seen.header}}) {
      if (!decapsulates || given->literal || bytes_seen->empty()) continue;
      copies_.push_back(Copy{given, *bytes_seen, *bytes_seen});
    }
    for (Copy& c : copies_) bytes.push_back(&c.bytes);
  }
  // written: field |f| was written; a broadcast becomes the decapsulation
  // of its last member, which its key and header were seen in.
  void written(std::size_t f) {
    if (f < first_) return;
    Copy& c = copies_[f - first_];
    for (std::size_t i = 0; i < c.bytes.size() && i < c.seen.size() && i <= UINT8_MAX; ++i) {
      if (c.bytes[i] == c.seen[i] || c.given->changes.size() >= UINT8_MAX) continue;
      c.given->changes.emplace_back(static_cast<std::uint8_t>(i),
                                    static_cast<std::uint8_t>(c.bytes[i] ^ c.seen[i]));
    }
    if (p_.action == Action::kBroadcast) {
      p_.action = Action::kDecapsulate;
      p_.member = static_cast<std::uint8_t>(p_.labels.empty() ? 0 : p_.labels.size() - 1);
    }
  }

 private:
  struct Copy {
    Given* given;
    Bytes seen;
    Bytes bytes;
  };
  Program& p_;
  std::size_t first_ = 0;
  std::vector<Copy> copies_;
};

}  // namespace

bool step_towards(Program& p, const Comparison& c, Rng& rng, const Seen& seen) {
  std::vector<NumberField> numbers = number_fields(p);
  std::vector<Bytes*> bytes = byte_fields(p);
  SeenGivens givens(p, seen, bytes);
  const std::vector<Swap> swaps = swaps_of(c);
  Matches matches(rng);
  find_matches(swaps, numbers, bytes, matches);
  const std::size_t blob_size = unchecked_blob(p.labels).size();
  bool changed = false;
  if (matches.any()) {
    const Match& m = matches.chosen();
    if (m.number) {
      numbers[m.field].set(nudged(m.swap->to_number, rng), rng);
      // The count and the labels' lengths are numbers that also make the
      // blob's size: now and then that size stays as it was.
      if (!p.raw_blob && m.field <= p.labels.size() && rng.below(3) == 0) {
        set_blob_size(p, blob_size, rng);
      }
    } else {
      write_at(*bytes[m.field], m.offset, m.swap->to);
      givens.written(m.field);
    }
    changed = true;
  } else if (c.constant) {
    const Put put = put_constant(c, numbers, bytes, rng);
    if (put.byte_field) givens.written(*put.byte_field);
    changed = put.changed;
  }
  settle(p);
  return changed;
}

}  // namespace conform::explore
