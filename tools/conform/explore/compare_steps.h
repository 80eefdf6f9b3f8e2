// SPDX-License-Identifier: Apache-2.0
// A step towards a comparison the candidate made: where the program holds
// one side of it (a count, a length, a size, a bound, a capacity, or bytes
// of a label, a seed, a given key or header, a raw blob, also as a number of
// two, four or eight bytes in either order), the other side takes its place.
// A comparison with a constant that the program holds nowhere puts the
// constant into a field of its kind. So a label of one length, a count, a
// seed length or a header with given bytes is met in a step each, where
// random changes would take millions of tries.
#pragma once

#include "comparison.h"
#include "program.h"

namespace conform::explore {

// Seen: the user key and header that the candidate's last decapsulation of
// the program's run was given (empty when unknown). A made key or header
// holds the compared side only there: a step on it changes bytes of it.
struct Seen {
  Bytes key;
  Bytes header;
};

// step_towards changes |program| by |comparison|; false when it could not.
bool step_towards(Program& program, const Comparison& comparison, Rng& rng, const Seen& seen = {});

}  // namespace conform::explore
