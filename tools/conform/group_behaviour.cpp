// SPDX-License-Identifier: Apache-2.0
// Groups 5, 6 and 8: what a backend's answers must satisfy among themselves,
// whatever its bytes: determinism, round trips and the built-in self-test.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "cases.h"
#include "groups.h"
#include "isolated_run.h"
#include "round_trip.h"
#include "speed.h"

namespace conform {
namespace {

// Sends calls to the candidate through the session and holds its answers against each other. The
// checks chain outputs: extracted keys and an encapsulation's header go into decapsulation, whose
// result must equal the secret encapsulation gave. round_trip is the shared building block and
// hands its keys back for further comparison. Each group seeds its own Rng stream, and the helpers
// draw from it in sequence, so reordering them changes the cases. Failure text is built from the
// call and its outcome by got.
std::string got(const Call& call, const Outcome& outcome) {
  return describe_call(call) + " gave " + describe_outcome(call, outcome);
}

// The answers of one handle to a fixed list of calls, output bytes only.
std::vector<Bytes> answers(Session& s, const HandleRecipe& h, const std::vector<Bytes>& labels,
                           const Bytes& blob, const Bytes& seed) {
  // The order is fixed and callers index by it: one key per label, the two outputs of
  // prepare_context, then the header and secret of encapsulate_seeded. The secret is last, so
  // expected.back() finds it.
  std::vector<Bytes> out;
  for (const Bytes& label : labels)
    out.push_back(s.on_candidate(extract_call(h, label)).outputs[0]);
  const Outcome prepared = s.on_candidate(prepare_call(h, blob));
  out.push_back(prepared.outputs[0]);
  out.push_back(prepared.outputs[1]);
  const Outcome encapsulated = s.on_candidate(encapsulate_call(h, blob, seed));
  out.push_back(encapsulated.outputs[0]);
  out.push_back(encapsulated.outputs[1]);
  return out;
}

// The added label has to be sorted into place, since appending it would break blob order whenever
// a label sorts after "one more".
std::vector<Bytes> labels_and_one_more(std::vector<Bytes> labels) {
  labels.push_back(bytes_of("one more"));
  return canonical(labels);
}

// The empty label has a key, and a context without labels encapsulates:
// on two handles from one master seed, with the same answers.
void check_edge_inputs(Session& s, const HandleRecipe& first, const HandleRecipe& again,
                       const Bytes& seed) {
  // This is a blob whose label count is zero, with nothing after it.
  const Bytes no_labels = {0, 0, 0, 0};
  std::vector<Bytes> answers;
  for (const HandleRecipe& h : {first, again}) {
    const Call extract = extract_call(h, Bytes{});
    const Outcome key = s.on_candidate(extract);
    s.expect(key.status == 0, got(extract, key) + "; the empty label has a key");
    const Call encapsulate = encapsulate_call(h, no_labels, seed);
    const Outcome sent = s.on_candidate(encapsulate);
    s.expect(sent.status == 0, got(encapsulate, sent) + "; a context without labels is accepted");
    // Key, header and secret are joined into one value per handle, so a single comparison covers
    // all three.
    answers.push_back(concat(key.outputs[0], concat(sent.outputs[0], sent.outputs[1])));
  }
  s.expect(answers[0] == answers[1],
           "another handle from the same master seed: the key of the empty label and the "
           "encapsulation for no labels gave " +
               short_hex(answers[1]) + ", the first handle " + short_hex(answers[0]));
}

// Master seeds of every length from 1 to 200, each a prefix of the next, and
// two long ones: every byte of the seed counts, so the key of one label
// differs from handle to handle.
void check_master_seeds(Session& s, Rng& rng) {
  Bytes text = rng.bytes(65536);
  // The seed of 10 bytes stops just before this zero and the seed of 11 ends with it. A backend
  // that stopped at a zero byte would give both the same key.
  text[10] = 0;  // a zero byte, which must not end the seed
  std::vector<std::size_t> lengths;
  for (std::size_t len = 1; len <= 200; ++len) lengths.push_back(len);
  lengths.push_back(4096);
  lengths.push_back(text.size());
  std::map<Bytes, std::size_t> seen;
  for (const std::size_t len : lengths) {
    const HandleRecipe h{Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(len)), 64,
                         0};
    const Bytes label = bytes_of("beta");
    const Call extract = extract_call(h, label);
    const Outcome key = s.on_candidate(extract);
    s.expect(key.status == 0, got(extract, key));
    // A failed extraction is left out of |seen|, so its output is not also reported as a repeated
    // key.
    if (key.status != 0) continue;
    // emplace keeps the earlier entry when the key is already there, so found->second is the
    // length of the seed that first gave it.
    const auto [found, fresh] = seen.emplace(key.outputs[0], len);
    s.expect(fresh, "extract_user_key(label=" + short_hex(label) + ") gave the same key " +
                        short_hex(key.outputs[0]) + " on handles from master seeds of " +
                        std::to_string(found->second) + " and of " + std::to_string(len) +
                        " bytes, the one a prefix of the other");
  }
}

// Labels next to a member (a proper prefix, an extension by a zero byte, the
// same length with the last byte changed), each with its own valid key, are
// outside the context; so is the empty label, which no context holds.
void check_near_members(Session& s) {
  const HandleRecipe h = default_handle();
  const Bytes member = bytes_of("member");
  const Bytes blob = encode_blob({bytes_of("alpha"), member, bytes_of("zeta")});
  const Call encapsulate = encapsulate_call(h, blob, bytes_of("seed"));
  // Reference and candidate each get the key and header they made themselves, so the paired
  // decapsulations do not depend on the two producing the same bytes.
  const Bytes ref_header = s.on_reference(encapsulate).outputs[0];
  const Bytes header = s.on_candidate(encapsulate).outputs[0];
  for (const Bytes& outsider :
       {bytes_of("membe"), concat(member, {0}), bytes_of("membes"), Bytes{}}) {
    const Call extract = extract_call(h, outsider);
    const Bytes ref_key = s.on_reference(extract).outputs[0];
    const Bytes key = s.on_candidate(extract).outputs[0];
    s.both(decapsulate_call(h, outsider, ref_key, blob, ref_header),
           decapsulate_call(h, outsider, key, blob, header));
  }
}

// numbered_labels: |n| labels of three bytes, each its number, big-endian:
// blob order already.
std::vector<Bytes> numbered_labels(std::size_t n) {
  std::vector<Bytes> labels;
  labels.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    labels.push_back({static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                      static_cast<std::uint8_t>(i)});
  }
  return labels;
}

// wide_encapsulation_ns: what an encapsulation for |wide| labels would take
// the candidate, from one made for |probe| labels, timed now, and the
// growth between it and the measured cost of 257 labels (from linear to
// the square, as far as the limits follow): the growth fitted at the start, over at most 257
// labels, is too rough to carry to 65,537.
double wide_encapsulation_ns(Session& s, std::size_t probe, std::size_t wide) {
  constexpr std::size_t kMeasured = 257;
  const Call call = encapsulate_call(HandleRecipe{default_handle().master_seed, 64, 0},
                                     encode_blob(numbered_labels(probe)), bytes_of("probe"));
  RunOptions quiet;
  quiet.read_error_text = false;
  // The fastest of three: the first meets cold caches and fresh pages.
  double probe_ns = 0;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run_call(s.candidate(), s.candidate_handles(), call, quiet);
    const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
    probe_ns = i == 0 ? ns : std::min(probe_ns, ns);
  }
  const double measured_ns = candidate_ns(Op::kEncapsulateSeeded, Work{kMeasured, 5 * kMeasured});
  const double growth =
      measured_ns > 0 ? std::log(probe_ns / measured_ns) /
                            std::log(static_cast<double>(probe) / static_cast<double>(kMeasured))
                      : 1;
  return probe_ns * std::pow(static_cast<double>(wide) / static_cast<double>(probe),
                             std::clamp(growth, 1.0, 2.0));
}

// Contexts of 65,536 and 65,537 short labels: more than a 16-bit count or
// index holds, valid, so each must round-trip; the members decapsulating
// are the 65,536th and the last, which such a parser loses. A backend whose
// cost grows faster than the labels would take hours over them: they are
// made where an encapsulation of the larger one would take at most 2 s, so
// that the eight slow calls over them add some 20 s at most to a run, and
// noted as left out otherwise.
void check_wide_contexts(Session& s, Rng& rng) {
  constexpr std::size_t kSixteenBits = std::size_t{1} << 16;
  constexpr double kWideCallNs = 2e9;
  const double cost_ns = wide_encapsulation_ns(s, 2048, kSixteenBits + 1);
  if (cost_ns > kWideCallNs) {
    const long long tenths = std::llround(cost_ns / 1e8);
    s.note("contexts of 65,536 and 65,537 labels left out: an encapsulation would take about " +
           std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
           " s at the candidate's speed");
    return;
  }
  for (const std::size_t n : {kSixteenBits, kSixteenBits + 1}) {
    std::vector<std::size_t> members = {kSixteenBits - 1, n - 1};
    members.erase(std::unique(members.begin(), members.end()), members.end());
    round_trip(s, numbered_labels(n), rng, members);
  }
}

}  // namespace

std::vector<Bytes> round_trip(Session& s, const std::vector<Bytes>& labels, Rng& rng) {
  return round_trip(s, labels, rng, sample_members(labels.size()));
}

std::vector<Bytes> round_trip(Session& s, const std::vector<Bytes>& labels, Rng& rng,
                              const std::vector<std::size_t>& members) {
  const std::string where = "round trip over " + std::to_string(labels.size()) +
                            (labels.size() == 1 ? " label: " : " labels: ");
  HandleRecipe h = default_handle();
  h.max_labels = std::max<std::uint32_t>(64, static_cast<std::uint32_t>(labels.size()));
  const Bytes blob = encode_blob(labels);
  const Call prepare = prepare_call(h, blob);
  const Outcome prepared = s.on_candidate(prepare);
  s.expect(prepared.status == 0 && prepared.outputs[0] == blob, where + got(prepare, prepared));

  const Bytes seed = rng.bytes(16);
  const Call encapsulate = encapsulate_call(h, blob, seed);
  const Outcome sent = s.on_candidate(encapsulate);
  s.expect(sent.status == 0, where + got(encapsulate, sent));
  if (sent.status != 0) return {};
  const Bytes& header = sent.outputs[0];
  const Bytes& secret = sent.outputs[1];

  std::vector<Bytes> keys;
  for (const std::size_t i : members) {
    const Call extract = extract_call(h, labels[i]);
    const Outcome key = s.on_candidate(extract);
    s.expect(key.status == 0, where + got(extract, key));
    const Call decapsulate = decapsulate_call(h, labels[i], key.outputs[0], blob, header);
    const Outcome received = s.on_candidate(decapsulate);
    s.expect(received.status == 0 && received.outputs[0] == secret,
             where + got(decapsulate, received) + "; encapsulate_seeded gave secret " +
                 short_hex(secret));
    keys.push_back(key.outputs[0]);
  }

  // A label outside the context, with its own valid key, is refused.
  Bytes outsider = bytes_of("outsider/");
  outsider.push_back(static_cast<std::uint8_t>(labels.size()));
  const Outcome outsider_key = s.on_candidate(extract_call(h, outsider));
  const Call as_outsider = decapsulate_call(h, outsider, outsider_key.outputs[0], blob, header);
  const Outcome refused = s.on_candidate(as_outsider);
  s.expect(wrote_message(refused),
           where + got(as_outsider, refused) + "; a label outside the context must be refused");

  // A member with another member's key is refused.
  if (keys.size() >= 2) {
    const std::size_t first = members[0];
    const Call swapped = decapsulate_call(h, labels[first], keys[1], blob, header);
    const Outcome wrong = s.on_candidate(swapped);
    s.expect(wrote_message(wrong),
             where + got(swapped, wrong) + "; another member's key must be refused");
  }
  return keys;
}

void check_determinism(Session& s, const GroupConfig& config) {
  Rng rng = Rng::from_bytes(config.seed, 5);
  std::vector<Bytes> labels =
      canonical(concat_labels(three_labels(), generated_labels(rng, 5, 1, 16)));
  const Bytes blob = encode_blob(labels);
  const Bytes seed = rng.bytes(8);
  const HandleRecipe first = default_handle();
  HandleRecipe again = first;
  again.instance = 1;
  HandleRecipe wider = first;
  wider.max_labels = 1000;

  const std::vector<Bytes> expected = answers(s, first, labels, blob, seed);
  const struct {
    const char* what;
    HandleRecipe handle;
  } others[] = {{"the same handle again", first},
                {"another handle from the same master seed", again},
                {"a handle from the same master seed with another max_labels", wider}};
  for (const auto& other : others) {
    const std::vector<Bytes> repeat = answers(s, other.handle, labels, blob, seed);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const bool in_keys = i < labels.size();
      const std::string which =
          in_keys ? "extract_user_key(label=" + short_hex(labels[i]) + ")"
                  : std::string(i - labels.size() < 2 ? "prepare_context" : "encapsulate_seeded") +
                        "(blob=" + short_hex(blob) + ")";
      s.expect(repeat[i] == expected[i], std::string(other.what) + ": " + which + " gave " +
                                             short_hex(repeat[i]) + ", the first handle " +
                                             short_hex(expected[i]));
    }
  }
  // Another encapsulation seed gives another secret.
  Bytes other_seed = seed;
  other_seed[0] ^= 1;
  const Call call = encapsulate_call(first, blob, other_seed);
  const Outcome other = s.on_candidate(call);
  s.expect(other.status == 0 && other.outputs[1] != expected.back(),
           got(call, other) + "; the seed " + short_hex(seed) + " gave the same secret");
  // So does another context with the same seed.
  const Call wider_context =
      encapsulate_call(first, encode_blob(labels_and_one_more(labels)), seed);
  const Outcome widened = s.on_candidate(wider_context);
  s.expect(
      widened.status == 0 && widened.outputs[1] != expected.back(),
      got(wider_context, widened) + "; the context " + short_hex(blob) + " gave the same secret");
  check_edge_inputs(s, first, again, seed);
  check_master_seeds(s, rng);
  check_independent_handles(s);
}

void check_round_trips(Session& s, const GroupConfig& config) {
  Rng rng = Rng::from_bytes(config.seed, 6);
  for (const std::vector<Bytes>& labels : round_trip_contexts(rng, config.max_size)) {
    round_trip(s, labels, rng);
  }
  check_near_members(s);
  // Where exact agreement follows, it makes the wide contexts, comparing every
  // byte (and so all that the round trips check), at half the candidate's
  // time.
  if (config.wide_contexts && (s.level() == Level::kExact || !config.exact_level_follows)) {
    check_wide_contexts(s, rng);
  }
  check_block_boundaries(s, config);
}

void check_self_test(Session& s) {
  const ProviderApi& api = s.candidate();
  // The second round shows whether the self-test still passes after it has already run once on the
  // same library.
  for (int round = 0; round < 2; ++round) {
    // The text is copied into a string at each call, so |before| and |after| compare contents even
    // if the library reuses one buffer. A library without last_error counts as having empty text.
    auto error_text = [&] {
      return std::string(api.last_error != nullptr ? api.last_error() : "");
    };
    const std::string before = error_text();
    const std::int32_t status = call_self_test(api);
    const std::string after = error_text();
    s.expect(status == 0, "self_test(): reference 0; candidate " + std::to_string(status) +
                              (status == -1 ? " \"" + printable(after) + "\"" : ""));
    // The error text is compared only after a pass; a failing self-test may set it, and that text
    // is quoted above for status -1.
    s.expect(status != 0 || after == before,
             "self_test(): a pass changed the error text to \"" + printable(after) + "\"");
  }
}

}  // namespace conform
