// SPDX-License-Identifier: Apache-2.0
// Group 5, independent handles: a handle's answers depend on its own master
// seed alone. Two live handles from different seeds are used in turn (make
// A and use it, make B, use A again, free B, use A), and the buffer a seed
// was passed in is overwritten once new has returned: neither may change
// what A answers. A backend that keeps one master exponent for all its
// handles (the last one made wins), or a pointer to the caller's seed in
// place of a copy (hashed on each call, or lazily on the first), shows here
// at every level, for its answers are compared with its own earlier ones.
//
// A host may also pass every call the same buffer, rewritten in place: a
// label, a blob, a seed, a key or a header of one length at one address,
// other bytes each time. A backend that memoises a result by the input's
// pointer and length answers the second call with the first one's result.
#include "cases.h"
#include "groups.h"

namespace conform {
namespace {

// One answer of a handle: the call that gave it and its output bytes.
struct Answer {
  std::string call;
  Bytes bytes;
};

// answers_of: what |h| answers to the same few calls each time: the key of
// a member, an encapsulation for its context and the member's decapsulation.
std::vector<Answer> answers_of(Session& s, const HandleRecipe& h) {
  const Bytes member = bytes_of("beta");
  const Bytes blob = encode_blob(three_labels());
  const Call extract = extract_call(h, member);
  const Outcome key = s.on_candidate(extract);
  const Call encapsulate = encapsulate_call(h, blob, bytes_of("independent handles"));
  const Outcome sent = s.on_candidate(encapsulate);
  const Call decapsulate = decapsulate_call(h, member, key.outputs[0], blob, sent.outputs[0]);
  const Outcome received = s.on_candidate(decapsulate);
  return {{describe_call(extract), key.outputs[0]},
          {describe_call(encapsulate), concat(sent.outputs[0], sent.outputs[1])},
          {describe_call(decapsulate), received.outputs[0]}};
}

// expect_unchanged: |h| still gives the answers of |first|, the first
// handle's of the same master seed, after what |since| says.
void expect_unchanged(Session& s, const HandleRecipe& h, const std::vector<Answer>& first,
                      const std::string& since) {
  const std::vector<Answer> now = answers_of(s, h);
  for (std::size_t i = 0; i < now.size(); ++i) {
    s.expect(now[i].bytes == first[i].bytes,
             now[i].call + " gave other bytes " + since +
                 " than the first handle of that master seed gave before (" +
                 byte_difference(first[i].bytes, now[i].bytes, {"before", "now"}) +
                 "): a handle's answers depend on its own seed alone");
  }
}

// overwrite changes every byte of a seed's buffer, as a host reusing it does.
void overwrite(Bytes& seed) {
  for (std::uint8_t& b : seed) b = static_cast<std::uint8_t>(~b);
}

// Reused: calls of one function that differ in input |index|, each of the
// same length, which the host passes in one buffer rewritten in place.
struct Reused {
  std::size_t index;
  std::vector<Call> calls;
};

// reused_inputs: every input a backend could key a memo on, two calls each.
std::vector<Reused> reused_inputs(Session& s) {
  const HandleRecipe h = default_handle();
  const Bytes blob = encode_blob(three_labels());
  const Bytes other_blob = encode_blob({bytes_of("alpha"), bytes_of("beta"), bytes_of("delta")});
  const Bytes member = bytes_of("beta");
  auto key_of = [&](const Bytes& label) {
    return s.on_candidate(extract_call(h, label)).outputs[0];
  };
  auto header_of = [&](const Bytes& context, const char* seed) {
    return s.on_candidate(encapsulate_call(h, context, bytes_of(seed))).outputs[0];
  };
  const Bytes header = header_of(blob, "seed one");
  const Bytes other_header = header_of(blob, "seed two");
  const Bytes member_key = key_of(member);
  return {
      {0, {extract_call(h, bytes_of("alpha")), extract_call(h, bytes_of("gamma"))}},
      {0, {prepare_call(h, blob), prepare_call(h, other_blob)}},
      {0,
       {encapsulate_call(h, blob, bytes_of("seed one")),
        encapsulate_call(h, other_blob, bytes_of("seed one"))}},
      {1,
       {encapsulate_call(h, blob, bytes_of("seed one")),
        encapsulate_call(h, blob, bytes_of("seed two"))}},
      {1,
       {decapsulate_call(h, bytes_of("alpha"), key_of(bytes_of("alpha")), blob, header),
        decapsulate_call(h, bytes_of("gamma"), key_of(bytes_of("gamma")), blob, header)}},
      {2,
       {decapsulate_call(h, member, member_key, blob, header),
        decapsulate_call(h, member, member_key, other_blob, header_of(other_blob, "seed one"))}},
      {3,
       {decapsulate_call(h, member, member_key, blob, header),
        decapsulate_call(h, member, member_key, blob, other_header)}},
  };
}

// check_reused_buffers: each call, made with its input in the one buffer
// that the call before it used, answers as it does in a buffer of its own.
void check_reused_buffers(Session& s) {
  for (const Reused& r : reused_inputs(s)) {
    std::vector<Outcome> alone;
    for (const Call& call : r.calls) alone.push_back(s.on_candidate(call));
    InPlaceInput held(r.index);
    for (const std::size_t i : {0, 1, 0}) {
      const Call& call = r.calls[i];
      const Outcome again = s.on_candidate_in_place(call, held);
      s.expect(same_answer(again, alone[i]),
               describe_call(call) + " with its " + input_name(call.fn, r.index) +
                   " in the buffer that the call before it used, rewritten in place, gave " +
                   describe_outcome(call, again) + "; in a buffer of its own it gave " +
                   describe_outcome(call, alone[i]));
    }
  }
}

}  // namespace

void check_independent_handles(Session& s) {
  check_reused_buffers(s);
  const HandleRecipe a{bytes_of("ketvo-ibbe-conform independent handle A"), 64, 0};
  const HandleRecipe b{bytes_of("ketvo-ibbe-conform independent handle B"), 64, 0};
  HandleRecipe a_again = a;
  a_again.instance = 1;

  Bytes a_seed = a.master_seed;
  if (!s.make_handle(a, a_seed)) return;
  const std::vector<Answer> first = answers_of(s, a);
  overwrite(a_seed);
  expect_unchanged(s, a, first, "after the buffer its master seed was passed in was overwritten");

  Bytes b_seed = b.master_seed;
  if (!s.make_handle(b, b_seed)) return;
  overwrite(b_seed);
  answers_of(s, b);
  expect_unchanged(s, a, first, "after handle B was made from another master seed and used");
  s.free_handle(b);
  expect_unchanged(s, a, first, "after handle B was freed");

  // A seed's buffer overwritten before the handle's first call.
  Bytes again = a.master_seed;
  if (!s.make_handle(a_again, again)) return;
  overwrite(again);
  expect_unchanged(s, a_again, first,
                   "on a second handle of that seed, whose buffer was overwritten right after "
                   "new returned");
}

}  // namespace conform
