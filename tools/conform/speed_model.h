// SPDX-License-Identifier: Apache-2.0
// A library's measured speed as data: what each operation costs per call, per
// label and per pair of labels, and what an input byte costs (speed.h
// measures it and turns it into time allowances).
#pragma once

#include <optional>
#include <string>

#include "provider_op.h"

namespace conform {

// The cost of one call over n labels: per_call + per_label * n +
// per_label_squared * n^2, a growth of at most the square of the labels.
struct OpCost {
  double per_call_ns = 0;
  double per_label_ns = 0;
  double per_label_squared_ns = 0;
};

struct SpeedModel {
  OpCost ops[kOpCount];
  double per_byte_ns = 0;
};

// Both libraries' speeds, as the timing run at the start of a run measures
// them in a process of its own.
struct MeasuredSpeeds {
  SpeedModel candidate;
  SpeedModel reference;
};

// The measurements as text and back, for the trip from the child.
std::string speed_to_text(const SpeedModel& model);
std::optional<SpeedModel> speed_from_text(const std::string& text);
// describe_speed: one line for the report, ending with the growth.
std::string describe_speed(const SpeedModel& model);
// growth_exponent is how the costliest growth of the model's operations over
// labels reads as a power of n, from 1 (linear) to 2 (quadratic), between
// the context sizes the timing run measures.
double growth_exponent(const SpeedModel& model);

}  // namespace conform
