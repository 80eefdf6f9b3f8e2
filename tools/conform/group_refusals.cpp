// SPDX-License-Identifier: Apache-2.0
// Group 4: what every backend refuses, with -1 and a message and nothing
// written: each required null pointer, a master seed of length 0, wrong key
// and header lengths, malformed labels blobs in each call that takes one,
// and preparation's bounds on the label count.
#include "groups.h"

namespace conform {
namespace {

Bytes label_bytes(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

void check_null_pointers(Session& s) {
  const HandleRecipe h = default_handle();
  const Bytes blob = encode_blob(three_labels());
  const Bytes label = bytes_of("beta");
  // Any 64 bytes: every null test comes before the key and header are read.
  const Bytes filler(64, 0x11);

  Call create = new_call(bytes_of("master"), 64);
  for (std::size_t i = 0; i <= 1; ++i) {
    Call c = create;
    if (i == 0) c.null_inputs[0] = true;
    if (i == 1) c.outputs[0].null_buffer = true;
    s.both(c);
  }
  Call empty_seed = new_call(Bytes{}, 64);
  s.both(empty_seed);

  std::vector<Call> keyed = {prepare_call(h, blob), extract_call(h, label),
                             encapsulate_call(h, blob, bytes_of("seed")),
                             decapsulate_call(h, label, filler, blob, filler)};
  for (const Call& base : keyed) {
    Call no_handle = base;
    no_handle.null_handle = true;
    s.both(no_handle);
    for (std::size_t i = 0; i < base.inputs.size(); ++i) {
      Call c = base;
      c.null_inputs[i] = true;
      s.both(c);
    }
    for (std::size_t i = 0; i < base.outputs.size(); ++i) {
      Call c = base;
      // The digest has no length: its buffer is the required pointer.
      if (base.fn == Fn::kPrepareContext && i == 1) {
        c.outputs[i].null_buffer = true;
      } else {
        c.outputs[i].null_length = true;
      }
      s.both(c);
    }
  }
  // The digest is required for a size query too.
  Call query = prepare_call(h, blob);
  query.outputs[0].null_buffer = true;
  query.outputs[1].null_buffer = true;
  s.both(query);
}

void check_lengths(Session& s) {
  const HandleRecipe h = default_handle();
  const Bytes blob = encode_blob(three_labels());
  for (const std::size_t key_len : {std::size_t{0}, std::size_t{63}, std::size_t{65}}) {
    s.both(decapsulate_call(h, bytes_of("beta"), Bytes(key_len, 1), blob, Bytes(64, 1)));
  }
  for (const std::size_t header_len : {std::size_t{0}, std::size_t{63}, std::size_t{65}}) {
    s.both(decapsulate_call(h, bytes_of("beta"), Bytes(64, 1), blob, Bytes(header_len, 1)));
  }
  // Lengths are tested before the size query.
  Call query = decapsulate_call(h, bytes_of("beta"), Bytes(63, 1), blob, Bytes(64, 1));
  query.outputs[0].null_buffer = true;
  s.both(query);
}

void check_malformed_blobs(Session& s) {
  const HandleRecipe h = default_handle();
  for (const MalformedBlob& m : malformed_blobs()) {
    s.both(prepare_call(h, m.blob));
    s.both(encapsulate_call(h, m.blob, bytes_of("seed")));
    s.both(decapsulate_call(h, bytes_of("beta"), Bytes(64, 1), m.blob, Bytes(64, 1)));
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
  // Encapsulation applies no bound.
  s.both(encapsulate_call(bounded, four, bytes_of("seed")));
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
      {"equal neighbours", encode_blob({alpha, alpha})},
      {"a proper prefix after its extension", encode_blob({alpha, bytes_of("alph")})},
      {"out of order", encode_blob({bytes_of("beta"), alpha})},
      {"signed byte order", encode_blob({label_bytes({0x80}), label_bytes({0x7f})})},
      {"trailing bytes", concat(valid, {0})},
      {"trailing bytes after no labels", {0, 0, 0, 0, 0}},
      {"out of order before trailing bytes", {0, 0, 0, 2, 0, 1, 'b', 0, 1, 'a', 0}},
      {"huge count in a short blob", {0xff, 0xff, 0xff, 0xff, 0, 1, 'a'}},
  };
}

void check_refusals(Session& s, const GroupConfig&) {
  check_null_pointers(s);
  check_lengths(s);
  check_malformed_blobs(s);
  check_orders_accepted(s);
  check_bounds(s);
}

}  // namespace conform
