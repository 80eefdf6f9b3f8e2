// SPDX-License-Identifier: Apache-2.0
// The result of one group, and the plain text form in which a group's child
// process hands it to the parent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "speed_model.h"

namespace conform {

enum class GroupState { kPassed, kFailed, kSkipped };

struct GroupResult {
  int number = 0;
  std::string name;
  GroupState state = GroupState::kPassed;
  std::size_t cases = 0;
  std::size_t failures = 0;
  std::string first_failure;
  std::string note;
  // Wall-clock time of the group, measured by the parent around its process.
  double seconds = 0;
  // Set by the frame group: the candidate's description declares the
  // reference's header and user key semantics, and what it declares
  // ("declares header ..., user key ..."), apart from the notes that follow.
  bool same_semantics = false;
  std::string declared;
  // Set by the loading group: the functions the candidate does not export.
  std::vector<std::string> missing;
  // Set by the timing run before the groups, and never part of a report.
  std::optional<MeasuredSpeeds> speeds;
  // Set by the parent when the group ran out of its time: how much of its
  // limit was the allowance for its work at the candidate's measured speed.
  bool out_of_time = false;
  double work_allowance_seconds = 0;
};

std::string serialize(const GroupResult& result);
std::optional<GroupResult> deserialize(const std::string& text);

}  // namespace conform
