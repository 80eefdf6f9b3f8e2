// SPDX-License-Identifier: Apache-2.0
// Round trips over labels and seeds whose lengths sit at SHA-256 block
// boundaries. A backend whose hashing goes wrong at one length (an inline
// buffer of fixed size, a padding rule off by one, a dropped last block)
// gives itself away there: at the exact level by its bytes, at the contract
// level when the fault sits in one path only (the member's key no longer
// fits its label), when it drops bytes (two labels or seeds that differ only
// there get the same key or secret) or when it reads what it never wrote.
//
// Every label is a prefix of one text, so that a backend that hashes only
// the first bytes of a label gives two labels the same key. The labels are
// every length from 1 to 200 (each in one context of them all, and each
// alone in a context of its own) and every length from k*64 - 9 to k*64 + 1
// up to the longest label (each alone in a context of its own); the
// encapsulation seeds are every length from 0 to 200. Every member
// decapsulates.
#include <malloc.h>

#include <algorithm>
#include <map>

#include "cases.h"
#include "groups.h"
#include "round_trip.h"

namespace conform {
namespace {

constexpr std::size_t kShortLengths = 200;
constexpr std::size_t kLongestLabel = 65535;
constexpr std::size_t kBlock = 64;
// A window runs from k*64 - kBefore to k*64 + kAfter.
constexpr std::size_t kBefore = 9;
constexpr std::size_t kAfter = 1;
constexpr int kHeapKept = 32 << 20;  // the largest mmap threshold there is

Bytes prefix(const Bytes& text, std::size_t len) {
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(len));
}

std::string got(const Call& call, const Outcome& outcome) {
  return describe_call(call) + " gave " + describe_outcome(call, outcome);
}

// DistinctValues checks that values a sound backend makes for different
// inputs (keys of different labels, secrets of different seeds) differ.
class DistinctValues {
 public:
  DistinctValues(Session& s, std::string what) : s_(s), what_(std::move(what)) {}
  // add notes the value made for the input of |len| bytes.
  void add(const Bytes& value, std::size_t len) {
    if (value.empty()) return;
    const auto [found, fresh] = seen_.emplace(value, len);
    const bool distinct = fresh || found->second == len;
    s_.expect(distinct, distinct
                            ? ""
                            : what_ + " of " + std::to_string(found->second) + " and of " +
                                  std::to_string(len) + " bytes are the same, " + short_hex(value) +
                                  ": the bytes after the shorter one were not hashed");
  }

 private:
  Session& s_;
  std::string what_;
  std::map<Bytes, std::size_t> seen_;
};

// lone_round_trip extracts the key of |label|, encapsulates for the context
// that holds it alone and decapsulates as it. Alone, the label is the pivot,
// the one label hashed in encapsulation and the one the blob's loop hashes
// and matches, so a hashing fault in any one path shows. With |also_prepare|
// the context is prepared first, and the key extracted again on another
// handle from the same master seed (extraction is deterministic).
void lone_round_trip(Session& s, const Bytes& label, bool also_prepare, DistinctValues& keys) {
  const HandleRecipe h = default_handle();
  const std::string where = "a label of " + std::to_string(label.size()) + " bytes alone: ";
  const Bytes blob = encode_blob({label});
  if (also_prepare) {
    const Call prepare = prepare_call(h, blob);
    const Outcome prepared = s.on_candidate(prepare);
    const bool copied = prepared.status == 0 && prepared.outputs[0] == blob;
    s.expect(copied, copied ? "" : where + got(prepare, prepared));
  }
  const Call extract = extract_call(h, label);
  const Outcome key = s.on_candidate(extract);
  s.expect(key.status == 0, key.status == 0 ? "" : where + got(extract, key));
  keys.add(key.outputs[0], label.size());
  // Exact agreement compares every key with the reference's instead, which
  // says as much.
  if (also_prepare && s.level() == Level::kContract) {
    HandleRecipe again = h;
    again.instance = 1;
    const Outcome repeat = s.on_candidate(extract_call(again, label));
    const bool same = repeat.outputs[0] == key.outputs[0];
    s.expect(same, same ? ""
                        : where + "extract_user_key(label=" + short_hex(label) + ") gave " +
                              short_hex(repeat.outputs[0]) +
                              " on another handle from the same master seed, " +
                              short_hex(key.outputs[0]) + " on the first");
  }
  const Call encapsulate = encapsulate_call(h, blob, bytes_of("boundary"));
  const Outcome sent = s.on_candidate(encapsulate);
  s.expect(sent.status == 0, sent.status == 0 ? "" : where + got(encapsulate, sent));
  if (sent.status != 0) return;
  const Call decapsulate = decapsulate_call(h, label, key.outputs[0], blob, sent.outputs[0]);
  const Outcome received = s.on_candidate(decapsulate);
  const bool recovered = received.status == 0 && received.outputs[0] == sent.outputs[1];
  s.expect(recovered, recovered
                          ? ""
                          : where + got(decapsulate, received) +
                                "; encapsulate_seeded gave secret " + short_hex(sent.outputs[1]));
}

// Every length from 1 to 200: one context of them all, where every member
// decapsulates, and one context of each alone. A key extracted in both must
// come out the same.
void short_labels(Session& s, const Bytes& text, Rng& rng) {
  std::vector<Bytes> labels;
  for (std::size_t len = 1; len <= kShortLengths; ++len) labels.push_back(prefix(text, len));
  const std::vector<Bytes> together = round_trip(s, labels, rng);
  DistinctValues keys(s, "extract_user_key: the keys of labels");
  for (std::size_t i = 0; i < together.size(); ++i) keys.add(together[i], labels[i].size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::vector<Bytes> alone = round_trip(s, {labels[i]}, rng);
    if (alone.empty() || i >= together.size()) continue;
    s.expect(alone[0] == together[i], "extract_user_key(label=" + short_hex(labels[i]) + ") gave " +
                                          short_hex(alone[0]) + ", and " + short_hex(together[i]) +
                                          " the first time");
  }
}

// Every length next to each multiple of 64 up to |longest| bytes, each label
// in a context of its own. Encapsulation parses and digests each of these
// contexts as preparation does, so preparation (and the second extraction)
// takes a spread of them: every window up to 1 KiB, the windows at powers of
// two and the last one.
void long_labels(Session& s, const Bytes& text, std::size_t longest) {
  DistinctValues keys(s, "extract_user_key: the keys of labels");
  for (std::size_t k = 1; k * kBlock - kBefore <= longest; ++k) {
    const bool last = (k + 1) * kBlock - kBefore > longest;
    const bool spread = k <= 16 || (k & (k - 1)) == 0 || last;
    for (std::size_t len = k * kBlock - kBefore; len <= k * kBlock + kAfter && len <= longest;
         ++len) {
      lone_round_trip(s, prefix(text, len), spread, keys);
    }
  }
}

// Every seed length from 0 to 200 on one context: each member recovers the
// secret, and seeds that differ (each a prefix of the next) give different
// secrets.
void seeds(Session& s, const Bytes& text) {
  const HandleRecipe h = default_handle();
  const std::vector<Bytes> members = three_labels();
  const Bytes blob = encode_blob(members);
  std::vector<Bytes> keys;
  for (const Bytes& label : members)
    keys.push_back(s.on_candidate(extract_call(h, label)).outputs[0]);
  DistinctValues secrets(s, "encapsulate_seeded: the secrets of seeds");
  for (std::size_t len = 0; len <= kShortLengths; ++len) {
    const Call encapsulate = encapsulate_call(h, blob, prefix(text, len));
    const Outcome sent = s.on_candidate(encapsulate);
    s.expect(sent.status == 0, got(encapsulate, sent));
    if (sent.status != 0) continue;
    secrets.add(sent.outputs[1], len);
    const std::size_t m = len % members.size();
    const Call decapsulate = decapsulate_call(h, members[m], keys[m], blob, sent.outputs[0]);
    const Outcome received = s.on_candidate(decapsulate);
    s.expect(received.status == 0 && received.outputs[0] == sent.outputs[1],
             got(decapsulate, received) + "; encapsulate_seeded gave secret " +
                 short_hex(sent.outputs[1]) + " for a seed of " + std::to_string(len) + " bytes");
  }
}

}  // namespace

void check_block_boundaries(Session& s, const GroupConfig& config) {
  Rng rng = Rng::from_bytes(config.seed, 60);
  Bytes text = rng.bytes(kLongestLabel);
  // A zero byte early on, which must not end a label or a seed.
  text[37] = 0;
  // The long labels move hundreds of megabytes through the checker's heap:
  // keep what is freed for the next call rather than hand it back to the
  // system after each one.
  mallopt(M_TRIM_THRESHOLD, kHeapKept);
  mallopt(M_MMAP_THRESHOLD, kHeapKept);
  short_labels(s, text, rng);
  if (s.level() == Level::kExact || !config.exact_level_follows) {
    long_labels(s, text, std::min(config.longest_boundary_label, kLongestLabel));
  }
  seeds(s, text);
}

}  // namespace conform
