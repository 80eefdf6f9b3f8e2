// SPDX-License-Identifier: Apache-2.0
// A library's measured speed as data: what each operation costs per call and
// per label, and what an input byte costs (speed.h measures it and turns it
// into time allowances).
#pragma once

#include <optional>
#include <string>

#include "provider_op.h"

namespace conform {

struct OpCost {
  double per_call_ns = 0;
  double per_label_ns = 0;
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
// describe_speed: one line for the report.
std::string describe_speed(const SpeedModel& model);

}  // namespace conform
