// SPDX-License-Identifier: Apache-2.0
// One round trip over a context, shared by the round-trip cases.
#pragma once

#include <cstddef>
#include <vector>

#include "bytes.h"
#include "session.h"

namespace conform {

// round_trip prepares |labels| (in blob order) as one context, encapsulates
// for it with a seed drawn from |rng|, decapsulates as the members that
// sample_members picks, each with its own key, and checks that a label
// outside the context and a member holding another member's key are
// refused. Returns the keys of those members, in their order; none when the
// encapsulation failed.
std::vector<Bytes> round_trip(Session& s, const std::vector<Bytes>& labels, Rng& rng);
// The same, decapsulating as the members at |members| (positions in
// |labels|, at least one).
std::vector<Bytes> round_trip(Session& s, const std::vector<Bytes>& labels, Rng& rng,
                              const std::vector<std::size_t>& members);

}  // namespace conform
