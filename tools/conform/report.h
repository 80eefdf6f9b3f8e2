// SPDX-License-Identifier: Apache-2.0
// The report of a run: one line per group and a verdict on standard output,
// and the same results as JSON or JUnit XML.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "group_result.h"

namespace conform {

struct RunReport {
  std::string candidate;
  std::string reference;
  std::string seed_hex;
  std::string tool_version;
  std::string timestamp;  // when the run started, local time, 2024-05-01T12:34:56
  std::string hostname;
  // The candidate's speed as the timing run measured it, and its growth over
  // the labels of a context as a power of n (none when it was not measured).
  std::string candidate_speed;
  std::optional<double> growth_exponent;
  std::vector<GroupResult> groups;
  // The candidate could not be loaded: the run's one group failed before any
  // check, which JUnit shows as an error, not as a failure.
  bool unloadable = false;
};

// start_report fills in the time and the host of a run that starts now.
void start_report(RunReport& report);

bool passed(const RunReport& report);
std::string group_line(const GroupResult& result);
std::string verdict_line(const RunReport& report);

// json_report / junit_report are the whole report as text: JSON, and JUnit
// XML as the Apache Ant schema defines it, one test case per group. Every
// string in them is valid UTF-8, whatever bytes a path or a candidate's
// message held.
std::string json_report(const RunReport& report);
std::string junit_report(const RunReport& report);

}  // namespace conform
