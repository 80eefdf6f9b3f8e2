// SPDX-License-Identifier: Apache-2.0
// Group 4: what every backend refuses, with -1 and a message and nothing
// written: each required null pointer, a master seed of length 0, wrong key
// and header lengths, malformed labels blobs in each call that takes one
// (counts beyond 16 and 24 bits among them), a member holding another
// member's key, and preparation's bounds on the label count. Each refusal
// changes one argument of a call that succeeds as it stands (in
// decapsulation, a member's real key and a real header), so that a check a
// backend skips shows on its own.
#include "groups.h"

namespace conform {
namespace {

Bytes label_bytes(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

// with_count: |blob| with its count field set to |count|.
Bytes with_count(Bytes blob, std::uint32_t count) {
  for (int i = 0; i < 4; ++i) blob[i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
  return blob;
}

// A valid call on each side: the inputs one side made for itself (its own
// key and header in decapsulation) stay that side's own.
struct ValidCall {
  Call ref;
  Call cand;
};

// A member's real key and a real header on each side, for decapsulation as
// "beta" in the context of |blob|.
ValidCall valid_decapsulation(Session& s, const Bytes& blob) {
  const HandleRecipe h = default_handle();
  const Bytes label = bytes_of("beta");
  const Call extract = extract_call(h, label);
  const Call encapsulate = encapsulate_call(h, blob, bytes_of("seed"));
  const Bytes ref_key = s.on_reference(extract).outputs[0];
  const Bytes ref_header = s.on_reference(encapsulate).outputs[0];
  const Bytes key = s.on_candidate(extract).outputs[0];
  const Bytes header = s.on_candidate(encapsulate).outputs[0];
  return {decapsulate_call(h, label, ref_key, blob, ref_header),
          decapsulate_call(h, label, key, blob, header)};
}

// change makes the same change to both sides of a valid call.
template <typename Change>
void change(Session& s, const ValidCall& valid, Change&& what) {
  Call ref = valid.ref;
  Call cand = valid.cand;
  what(ref);
  what(cand);
  s.both(ref, cand);
}

// Each pointer of a valid call null in turn, everything else left as it is:
// a backend that tests one pointer only after checking the rest shows here.
// The first row is the valid call itself, which must succeed.
void each_null(Session& s, const ValidCall& valid) {
  s.both(valid.ref, valid.cand);
  change(s, valid, [](Call& c) { c.null_handle = true; });
  const Call& base = valid.ref;
  for (std::size_t i = 0; i < base.inputs.size(); ++i) {
    change(s, valid, [i](Call& c) { c.null_inputs[i] = true; });
    // A null pointer with a length of 0 is still a null pointer.
    change(s, valid, [i](Call& c) {
      c.null_inputs[i] = true;
      c.inputs[i].clear();
    });
  }
  for (std::size_t i = 0; i < base.outputs.size(); ++i) {
    change(s, valid, [&base, i](Call& c) {
      // The digest has no length: its buffer is the required pointer.
      if (base.fn == Fn::kPrepareContext && i == 1) {
        c.outputs[i].null_buffer = true;
      } else {
        c.outputs[i].null_length = true;
      }
    });
  }
}

void check_null_pointers(Session& s, const ValidCall& decapsulation) {
  const HandleRecipe h = default_handle();
  const Bytes blob = encode_blob(three_labels());

  Call create = new_call(bytes_of("master"), 64);
  for (std::size_t i = 0; i <= 1; ++i) {
    Call c = create;
    if (i == 0) c.null_inputs[0] = true;
    if (i == 1) c.outputs[0].null_buffer = true;
    s.both(c);
  }
  s.both(new_call(Bytes{}, 64));
  Call null_empty_seed = new_call(Bytes{}, 64);
  null_empty_seed.null_inputs[0] = true;
  s.both(null_empty_seed);

  for (const Call& base : {prepare_call(h, blob), extract_call(h, bytes_of("beta")),
                           encapsulate_call(h, blob, bytes_of("seed"))}) {
    each_null(s, {base, base});
  }
  each_null(s, decapsulation);
  // The digest is required for a size query too.
  Call query = prepare_call(h, blob);
  query.outputs[0].null_buffer = true;
  query.outputs[1].null_buffer = true;
  s.both(query);
}

// Key and header lengths other than 64, each cut from or grown out of the
// real key or header while the other stays real.
void check_lengths(Session& s, const ValidCall& decapsulation) {
  constexpr std::size_t kKey = 1;
  constexpr std::size_t kHeader = 3;
  for (const std::size_t input : {kKey, kHeader}) {
    for (const std::size_t len :
         {std::size_t{0}, std::size_t{63}, std::size_t{65}, std::size_t{128}}) {
      change(s, decapsulation, [input, len](Call& c) {
        Bytes& b = c.inputs[input];
        const Bytes real = b;
        b.resize(len);
        for (std::size_t i = real.size(); i < len && !real.empty(); ++i) {
          b[i] = real[i % real.size()];
        }
      });
    }
  }
  // Lengths are tested before the size query.
  change(s, decapsulation, [](Call& c) {
    c.inputs[kKey].pop_back();
    c.outputs[0].null_buffer = true;
  });
}

void check_malformed_blobs(Session& s, const ValidCall& decapsulation) {
  const HandleRecipe h = default_handle();
  for (const MalformedBlob& m : malformed_blobs()) {
    s.both(prepare_call(h, m.blob));
    s.both(encapsulate_call(h, m.blob, bytes_of("seed")));
    change(s, decapsulation, [&m](Call& c) { c.inputs[2] = m.blob; });
  }
}

// A member that holds another member's key is refused: the key's check
// must hold for pivots of every length (a backend that compares x only
// for short pivots passes every other case) and wherever the pivot and
// the holder stand in the context. So is a label outside the context that
// holds a member's key, and by the key's check, which comes before the
// context is searched: at the exact level its message must be the key's.
void check_key_substitution(Session& s, const GroupConfig& config) {
  Rng rng = Rng::from_bytes(config.seed, 4);
  const HandleRecipe h = default_handle();
  // The first byte places the pivot before, between or after the others.
  const std::uint8_t places[] = {0x10, 0x80, 0xf0};
  for (const std::size_t len :
       {std::size_t{20}, std::size_t{48}, std::size_t{200}, std::size_t{65535}}) {
    for (const std::uint8_t place : places) {
      Bytes pivot = concat({place}, rng.bytes(len - 1));
      const std::vector<Bytes> labels =
          canonical({pivot, bytes_of("\x40one"), bytes_of("\xc0two")});
      const Bytes blob = encode_blob(labels);
      const Call encapsulate = encapsulate_call(h, blob, bytes_of("seed"));
      const Bytes ref_header = s.on_reference(encapsulate).outputs[0];
      const Bytes header = s.on_candidate(encapsulate).outputs[0];
      // The pivot with its last byte changed: as long, and not in the context.
      Bytes outsider = pivot;
      outsider.back() ^= 0x01;
      for (const Bytes& holder : labels) {
        const Call extract = extract_call(h, holder);
        const Bytes ref_key = s.on_reference(extract).outputs[0];
        const Bytes key = s.on_candidate(extract).outputs[0];
        // With its own key the pivot succeeds; with either other key, not.
        s.both(decapsulate_call(h, pivot, ref_key, blob, ref_header),
               decapsulate_call(h, pivot, key, blob, header));
        s.both(decapsulate_call(h, outsider, ref_key, blob, ref_header),
               decapsulate_call(h, outsider, key, blob, header));
      }
    }
  }
}

// The mirror images of the order refusals must be accepted: a parser that
// compares signed bytes, or puts a prefix after its extension, refuses them.
void check_orders_accepted(Session& s) {
  const HandleRecipe h = default_handle();
  for (const std::vector<Bytes>& labels :
       {std::vector<Bytes>{label_bytes({0x7f}), label_bytes({0x80})},
        std::vector<Bytes>{bytes_of("alph"), bytes_of("alpha")},
        std::vector<Bytes>{label_bytes({0x00}), label_bytes({0x00, 0x00}), label_bytes({0x01})}}) {
    s.both(prepare_call(h, encode_blob(labels)));
  }
}

// Preparation alone bounds the count: at least one label, at most the
// handle's max_labels, compared as an unsigned 32-bit number.
void check_bounds(Session& s) {
  const Bytes empty = {0, 0, 0, 0};
  const Bytes three = encode_blob(three_labels());
  const Bytes four = encode_blob(
      canonical({bytes_of("alpha"), bytes_of("beta"), bytes_of("delta"), bytes_of("gamma")}));
  HandleRecipe bounded = default_handle();
  bounded.max_labels = 3;
  HandleRecipe none = default_handle();
  none.max_labels = 0;
  HandleRecipe unbounded = default_handle();
  unbounded.max_labels = 4294967295u;
  s.both(prepare_call(default_handle(), empty));
  s.both(prepare_call(bounded, three));
  s.both(prepare_call(bounded, four));
  s.both(prepare_call(none, encode_blob({bytes_of("a")})));
  s.both(prepare_call(none, empty));
  s.both(prepare_call(unbounded, four));
  // A bound kept in fewer than 32 bits is 0 for these.
  for (const std::uint32_t wide : {256u, 65536u}) {
    HandleRecipe h = default_handle();
    h.max_labels = wide;
    s.both(prepare_call(h, encode_blob({bytes_of("a")})));
  }
  // Encapsulation and decapsulation apply no bound.
  s.both(encapsulate_call(bounded, four, bytes_of("seed")));
  const Call encapsulate = encapsulate_call(none, three, bytes_of("seed"));
  const Call extract = extract_call(none, bytes_of("beta"));
  const Bytes ref_header = s.on_reference(encapsulate).outputs[0];
  const Bytes ref_key = s.on_reference(extract).outputs[0];
  const Bytes header = s.both(encapsulate).outputs[0];
  const Bytes key = s.both(extract).outputs[0];
  s.both(decapsulate_call(none, bytes_of("beta"), ref_key, three, ref_header),
         decapsulate_call(none, bytes_of("beta"), key, three, header));
}

}  // namespace

std::vector<MalformedBlob> malformed_blobs() {
  const Bytes alpha = bytes_of("alpha");
  const Bytes valid = encode_blob(three_labels());
  return {
      {"empty", {}},
      {"short", {0, 0, 0}},
      {"truncated length", {0, 0, 0, 1}},
      {"truncated length, one byte", {0, 0, 0, 1, 0}},
      {"truncated bytes", {0, 0, 0, 1, 0, 3, 'a', 'b'}},
      {"count above the labels present", {0, 0, 0, 2, 0, 1, 'a'}},
      {"empty label", {0, 0, 0, 1, 0, 0}},
      {"equal neighbours", unchecked_blob({alpha, alpha})},
      {"a proper prefix after its extension", unchecked_blob({alpha, bytes_of("alph")})},
      {"out of order", unchecked_blob({bytes_of("beta"), alpha})},
      {"signed byte order", unchecked_blob({label_bytes({0x80}), label_bytes({0x7f})})},
      {"trailing bytes", concat(valid, {0})},
      {"trailing bytes after no labels", {0, 0, 0, 0, 0}},
      {"out of order before trailing bytes", {0, 0, 0, 2, 0, 1, 'b', 0, 1, 'a', 0}},
      {"huge count in a short blob", {0xff, 0xff, 0xff, 0xff, 0, 1, 'a'}},
      // Counts whose low 16 or 24 bits are the labels present: a parser that
      // keeps the count in fewer than 32 bits takes each for a valid blob.
      // (2^28, not 2^24: a parser that sizes its arrays from the count asks
      // for gigabytes, which a sanitizer's heap refuses at once, where it
      // takes seconds to grant the 2 x 128 MB of 2^24 entries.)
      {"count 65,536 over no labels", {0, 1, 0, 0}},
      {"count 65,536 + 3 over 3 labels", with_count(valid, 0x00010003)},
      {"count 2^28 over no labels", {0x10, 0, 0, 0}},
      {"count 2^28 + 3 over 3 labels", with_count(valid, 0x10000003)},
  };
}

void check_refusals(Session& s, const GroupConfig& config) {
  const ValidCall decapsulation = valid_decapsulation(s, encode_blob(three_labels()));
  check_null_pointers(s, decapsulation);
  check_lengths(s, decapsulation);
  check_malformed_blobs(s, decapsulation);
  check_key_substitution(s, config);
  check_orders_accepted(s);
  check_bounds(s);
  check_error_text_tails(s);
}

}  // namespace conform
