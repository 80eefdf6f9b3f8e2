// SPDX-License-Identifier: Apache-2.0
// How long a candidate may take. At the start of a run both libraries are
// timed on a few calls of each operation (contexts of one label and of two
// sizes more, a short label and a long one), which gives each a cost per
// call, a growth over labels fitted up to the square of their number, and a
// cost per input byte. Every candidate call a group begins is then allowed
// kSlack times the cost of its work at the slower of the two speeds, so a
// group's limit grows with the work it asks for and with the candidate's own
// pace, as fast as its cost grows: a slow backend is not a faulty one.
#pragma once

#include <cstdint>

#include "provider_library.h"
#include "provider_op.h"
#include "speed_model.h"

namespace conform {

struct Call;

// Work: what one call asks of a backend.
struct Work {
  std::uint64_t labels = 0;  // labels hashed or parsed
  std::uint64_t bytes = 0;   // input bytes
};
Work work_of(const Call& call);

inline constexpr double kSlack = 4;

// measure_speed times |api|'s calls; run it in a group's child.
SpeedModel measure_speed(const ProviderApi& api);

// set_speed fixes the models the allowances use, in the parent before the
// groups start (their children inherit it). Without it every call is
// allowed only the checker's own per-call share.
void set_speed(const MeasuredSpeeds& speeds);

// slower_of: each cost of |a| and |b| at the larger of the two, for a
// second measurement that must never shorten a limit.
MeasuredSpeeds slower_of(const MeasuredSpeeds& a, const MeasuredSpeeds& b);

// allowance_ns: the time a candidate call of |op| with |work| is allowed.
std::uint64_t allowance_ns(Op op, const Work& work);

// candidate_ns: the time a call of |op| with |work| takes the candidate at
// its measured speed; 0 when its speed was not measured.
double candidate_ns(Op op, const Work& work);

}  // namespace conform
