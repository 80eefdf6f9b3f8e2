// SPDX-License-Identifier: Apache-2.0
// Group 5, independent handles: a handle's answers depend on its own master
// seed alone. Two live handles from different seeds are used in turn (make
// A and use it, make B, use A again, free B, use A), and the buffer a seed
// was passed in is overwritten once new has returned: neither may change
// what A answers. A backend that keeps one master exponent for all its
// handles (the last one made wins), or a pointer to the caller's seed in
// place of a copy (hashed on each call, or lazily on the first), shows here
// at every level, for its answers are compared with its own earlier ones.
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

}  // namespace

void check_independent_handles(Session& s) {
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
