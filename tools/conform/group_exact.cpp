// SPDX-License-Identifier: Apache-2.0
// Group 9: exact agreement. Every call of groups 3 to 8 is made on both
// libraries and must give the same status, message and bytes; so must
// decapsulations whose key or header has one half unreduced or changed; then
// every answer of the known-answer file must come out exactly.
#include <algorithm>

#include "groups.h"
#include "kat_file.h"

namespace conform {
namespace {

using ketvo_kat::KatCase;
using ketvo_kat::KatUserKey;

std::string answer_text(const std::string& name, const Call& call, const Outcome& got,
                        const std::string& field, const Bytes& want) {
  return "known answer \"" + name + "\": " + describe_call(call) + ": file " + field + "=" +
         short_hex(want) + "; candidate " + describe_outcome(call, got);
}

void check_known_answer(Session& s, const KatCase& c) {
  HandleRecipe h{c.master_seed,
                 std::max<std::uint32_t>(64, static_cast<std::uint32_t>(c.labels.size())), 0};
  const Call prepare = prepare_call(h, c.blob);
  const Outcome prepared = s.on_candidate(prepare);
  if (!c.labels.empty()) {
    s.require(prepared.status == 0 && prepared.outputs[0] == c.blob &&
                  prepared.outputs[1] == c.context_digest,
              answer_text(c.name, prepare, prepared, "context_digest", c.context_digest));
  }
  for (const KatUserKey& k : c.user_keys) {
    const Call extract = extract_call(h, k.label);
    const Outcome key = s.on_candidate(extract);
    s.require(key.status == 0 && key.outputs[0] == k.user_key,
              answer_text(c.name, extract, key, "user_key", k.user_key));
  }
  const Call encapsulate = encapsulate_call(h, c.blob, c.encap_seed);
  const Outcome sent = s.on_candidate(encapsulate);
  s.require(sent.status == 0 && sent.outputs[0] == c.header && sent.outputs[1] == c.secret,
            answer_text(c.name, encapsulate, sent, "header", c.header));
  for (const KatUserKey& k : c.user_keys) {
    const Call decapsulate = decapsulate_call(h, k.label, k.user_key, c.blob, c.header);
    const Outcome received = s.on_candidate(decapsulate);
    s.require(received.status == 0 && received.outputs[0] == c.secret,
              answer_text(c.name, decapsulate, received, "secret", c.secret));
  }
}

// One broadcast as the reference makes it: the member's key, the header and
// the secret that the decapsulation cases change and compare with.
struct Broadcast {
  Call decapsulation;  // as the member, with its real key and header
  Bytes secret;
  bool alone = false;  // the member is the context's only label
};

Broadcast broadcast(Session& s, const std::vector<Bytes>& labels, const Bytes& member) {
  const HandleRecipe h = default_handle();
  const Bytes blob = encode_blob(labels);
  const Outcome key = s.on_reference(extract_call(h, member));
  const Outcome sent = s.on_reference(encapsulate_call(h, blob, bytes_of("seed")));
  return {decapsulate_call(h, member, key.outputs[0], blob, sent.outputs[0]), sent.outputs[1],
          labels.size() == 1};
}

// The four halves a decapsulation reads back: x and d of the key, c1 and c2
// of the header.
struct Half {
  const char* name;
  std::size_t input;  // of decapsulate_call: 1 the key, 3 the header
  std::size_t offset;
};
constexpr Half kHalves[] = {{"x", 1, 0}, {"d", 1, 32}, {"c1", 3, 0}, {"c2", 3, 32}};

enum class Change { kPlusOrder, kPlusTwiceOrder, kAllOnes, kFirstByte, kLastByte };

// change_half applies |c| to |half| of |call|; false when the result does
// not fit in 32 bytes.
bool change_half(Call& call, const Half& half, Change c) {
  Bytes& b = call.inputs[half.input];
  switch (c) {
    case Change::kPlusOrder:
      return add_order(b, half.offset, 1);
    case Change::kPlusTwiceOrder:
      return add_order(b, half.offset, 2);
    case Change::kAllOnes:
      std::fill(b.begin() + static_cast<std::ptrdiff_t>(half.offset),
                b.begin() + static_cast<std::ptrdiff_t>(half.offset + 32), 0xff);
      return true;
    case Change::kFirstByte:
      b[half.offset] ^= 0x01;
      return true;
    case Change::kLastByte:
      b[half.offset + 31] ^= 0x01;
      return true;
  }
  return false;
}

// One half changed, everything else real. x is compared exactly as read, so
// every change of it is refused; d, c1 and c2 count by their residue, so the
// same value plus r or 2r gives the secret that was encapsulated; and where
// the member is the only label, c1 is multiplied by 0 and has no effect.
void unreduced_case(Session& s, const Broadcast& b, const Half& half, Change c) {
  Call call = b.decapsulation;
  if (!change_half(call, half, c)) return;
  const Outcome got = s.both(call);
  const bool residue = c == Change::kPlusOrder || c == Change::kPlusTwiceOrder;
  if (half.input == 1 && half.offset == 0) {
    s.require(got.status == -1,
              describe_call(call) + ": a changed x was accepted, " + describe_outcome(call, got));
  } else if (residue || (b.alone && half.input == 3 && half.offset == 0)) {
    s.require(got.status == 0 && got.outputs[0] == b.secret,
              describe_call(call) + ": " + half.name +
                  (residue ? " plus a multiple of r" : " changed") + " gave " +
                  describe_outcome(call, got) + ", not the secret " + short_hex(b.secret));
  }
}

}  // namespace

void check_unreduced_halves(Session& s) {
  const std::vector<Bytes> three = three_labels();
  for (const Broadcast& b : {broadcast(s, three, bytes_of("beta")),
                             broadcast(s, {bytes_of("beta")}, bytes_of("beta"))}) {
    for (const Half& half : kHalves) {
      for (const Change c : {Change::kPlusOrder, Change::kPlusTwiceOrder, Change::kAllOnes,
                             Change::kFirstByte, Change::kLastByte}) {
        unreduced_case(s, b, half, c);
      }
    }
  }
  // Value + 2r fits in 32 bytes for about one value in five: the first
  // broadcast of a list where it does stands for each half.
  for (const Half& half : kHalves) {
    for (int i = 0; i < 64; ++i) {
      const Bytes member = bytes_of("unreduced/" + std::to_string(i));
      const Broadcast b = broadcast(s, canonical({member, bytes_of("beta")}), member);
      Call probe = b.decapsulation;
      if (!change_half(probe, half, Change::kPlusTwiceOrder)) continue;
      unreduced_case(s, b, half, Change::kPlusTwiceOrder);
      break;
    }
  }
}

void check_exact(Session& s, const GroupConfig& config) {
  check_size_queries(s, config);
  check_refusals(s, config);
  check_determinism(s, config);
  check_round_trips(s, config);
  check_threads(s, config);
  check_unreduced_halves(s);
  if (config.vectors_path.empty()) return;
  std::string error;
  const std::optional<ketvo_kat::KatFile> file =
      ketvo_kat::load_kat_file(config.vectors_path, error);
  s.require(file.has_value(), "known answers: " + error);
  if (!file) return;
  for (const KatCase& c : file->cases) check_known_answer(s, c);
}

}  // namespace conform
