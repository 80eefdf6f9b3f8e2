// SPDX-License-Identifier: Apache-2.0
// The report of a run: one line per group and a verdict on standard output,
// and the same results as JSON or JUnit XML.
#pragma once

#include <string>
#include <vector>

#include "group_result.h"

namespace conform {

struct RunReport {
  std::string candidate;
  std::string reference;
  std::string seed_hex;
  std::vector<GroupResult> groups;
};

bool passed(const RunReport& report);
std::string group_line(const GroupResult& result);
std::string verdict_line(const RunReport& report);

// write_json / write_junit write the whole report to |path|; false (after
// printing why) when the file cannot be written.
bool write_json(const std::string& path, const RunReport& report);
bool write_junit(const std::string& path, const RunReport& report);

}  // namespace conform
