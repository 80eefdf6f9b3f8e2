// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include "json_text.h"

namespace conform {
namespace {

using ketvo_json::Json;
using ketvo_json::valid_utf8;

// The kSkipped case leaves the switch for the final return, which also gives the function a result
// for a value outside the enumerators.
const char* state_word(GroupState state) {
  switch (state) {
    case GroupState::kPassed:
      return "passed";
    case GroupState::kFailed:
      return "failed";
    case GroupState::kSkipped:
      break;
  }
  return "skipped";
}

// xml_text escapes |text| for XML 1.0 content or attribute values. Bytes that
// are not UTF-8, and characters that XML 1.0 does not allow at all (control
// characters other than tab, line feed and carriage return; U+FFFE, U+FFFF),
// are written as visible escapes instead.
std::string xml_text(std::string_view raw) {
  // Cleaned first, so that the byte tests below work on well-formed sequences.
  const std::string text = valid_utf8(raw);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Plain char may be signed. A byte of 0x80 or more would then be negative, and the test for
    // less than 0x20 would take parts of ordinary UTF-8 characters for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\t' || c == '\n' || c == '\r') {
      // As character references, so that attribute values keep them too.
      out += "&#" + std::to_string(u) + ";";
    } else if (u < 0x20) {
      char escaped[8];
      // Four characters and the terminator, so 0x1b becomes \x1b and fits the buffer.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      out += escaped;
    } else if (u == 0xef && text.compare(i, 3, "\xef\xbf\xbe") == 0) {
      out += "\\ufffe";
      // The sequence is three bytes long: two are skipped here and the third by the loop's own
      // increment.
      i += 2;
    } else if (u == 0xef && text.compare(i, 3, "\xef\xbf\xbf") == 0) {
      out += "\\uffff";
      i += 2;
    } else {
      // Multi-byte characters pass through here one byte at a time, unchanged.
      out.push_back(c);
    }
  }
  return out;
}

// The leading space lets calls be joined directly after a tag name. The value is escaped but
// |name| is not, so it has to be a plain XML name.
std::string attribute(const char* name, std::string_view value) {
  return std::string(" ") + name + "=\"" + xml_text(value) + "\"";
}

// Three decimals, so 1.23456 gives 1.235. A negative duration is written as 0.000.
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
  return text;
}

std::string cases_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " case" : " cases"); }

// group_json is every field of a group's result that a report shows; a
// field added to GroupResult for the report gets its line here. (What the
// frame found and the timing run's speeds serve the run alone.)
Json group_json(const GroupResult& g) {
  // Made as an array from the start, so that a group with nothing missing still reports a list, an
  // empty one.
  Json missing = Json::array();
  for (const std::string& name : g.missing) missing.push_back(valid_utf8(name));
  return Json{{"number", g.number},
              {"name", valid_utf8(g.name)},
              {"result", state_word(g.state)},
              {"cases", g.cases},
              {"failures", g.failures},
              {"first_failure", valid_utf8(g.first_failure)},
              {"note", valid_utf8(g.note)},
              {"seconds", std::round(g.seconds * 1000) / 1000},
              {"missing", missing}};
}

// failure_text is what JUnit shows of a failed group.
std::string failure_text(const GroupResult& g) {
  // Without a count of cases, "0 of 0 cases failed" would say nothing, so the failure text stands
  // alone. Otherwise it reads like "2 of 40 cases failed; first: ...".
  if (g.cases == 0) return g.first_failure;
  return std::to_string(g.failures) + " of " + cases_text(g.cases) +
         " failed; first: " + g.first_failure;
}

}  // namespace

// Sets the timestamp and hostname and leaves the other fields of the report alone.
void start_report(RunReport& report) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Stays in place if the local time cannot be worked out, so the reports carry a well-formed
  // timestamp in either case.
  char stamp[32] = "1970-01-01T00:00:00";
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  }
  report.timestamp = stamp;
  char host[256] = {};
  // gethostname need not terminate a name that it cuts short. The buffer starts as zeros and its
  // last byte is held back, so the string always ends. A failed call or an empty name gives
  // "localhost".
  report.hostname = gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' ? host : "localhost";
}

// Skipped groups do not count against the candidate, but a report without any groups does not
// pass.
bool passed(const RunReport& report) {
  for (const GroupResult& g : report.groups) {
    if (g.state == GroupState::kFailed) return false;
  }
  return !report.groups.empty();
}

std::string group_line(const GroupResult& r) {
  char head[64];
  // The number is padded to two places and the name to sixteen, so that results line up in a
  // column. A very long name is cut at the buffer's end rather than overrunning it.
  std::snprintf(head, sizeof head, "%2d %-16s ", r.number, r.name.c_str());
  std::string line = head;
  switch (r.state) {
    case GroupState::kPassed:
      line += "passed (" + cases_text(r.cases) + ")";
      break;
    case GroupState::kFailed:
      // A group whose process died has no count of cases.
      line += r.cases == 0 ? "FAILED: " + r.first_failure
                           : "FAILED (" + std::to_string(r.failures) + " of " +
                                 cases_text(r.cases) + "): " + r.first_failure;
      break;
    case GroupState::kSkipped:
      line += "skipped";
      break;
  }
  // A skipped group's note follows a colon as the reason for the skip; after the other results it
  // is an addition, set off by a semicolon.
  if (!r.note.empty()) line += (r.state == GroupState::kSkipped ? ": " : "; ") + r.note;
  return line;
}

// Names each failed group by number and name, as in "verdict: FAIL, 2 of 12 groups failed (3 info,
// 7 random)". The total includes skipped groups.
std::string verdict_line(const RunReport& report) {
  std::size_t failed = 0;
  std::string which;
  for (const GroupResult& g : report.groups) {
    if (g.state != GroupState::kFailed) continue;
    ++failed;
    which += (which.empty() ? "" : ", ") + std::to_string(g.number) + " " + g.name;
  }
  if (failed == 0) return "verdict: PASS, the candidate conforms";
  return "verdict: FAIL, " + std::to_string(failed) + " of " +
         std::to_string(report.groups.size()) + " groups failed (" + which + ")";
}

std::string json_report(const RunReport& report) {
  Json groups = Json::array();
  for (const GroupResult& g : report.groups) groups.push_back(group_json(g));
  const Json out{
      {"tool", "ketvo-ibbe-conform"},
      {"version", report.tool_version},
      {"candidate", valid_utf8(report.candidate)},
      {"reference", valid_utf8(report.reference)},
      {"seed", report.seed_hex},
      {"timestamp", report.timestamp},
      {"hostname", valid_utf8(report.hostname)},
      {"candidate_speed", valid_utf8(report.candidate_speed)},
      {"growth_exponent",
       report.growth_exponent ? Json(std::round(*report.growth_exponent * 100) / 100) : Json()},
      {"groups", groups},
      {"verdict", passed(report) ? "pass" : "fail"}};
  return ketvo_json::dump(out, 1) + "\n";
}

std::string junit_report(const RunReport& report) {
  std::size_t failures = 0;
  std::size_t skipped = 0;
  double seconds = 0;
  for (const GroupResult& g : report.groups) {
    failures += g.state == GroupState::kFailed;
    skipped += g.state == GroupState::kSkipped;
    seconds += g.seconds;
  }
  const std::size_t errors = report.unloadable ? failures : 0;
  failures -= errors;
  // The suite's name is a non-empty token: a candidate path of blanks alone
  // would not be one.
  const bool blank = report.candidate.find_first_not_of(" \t\n\r") == std::string::npos;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  out += " <testsuite" + attribute("name", blank ? "candidate" : report.candidate) +
         attribute("package", "ketvo-ibbe-conform") + attribute("id", "0") +
         attribute("timestamp", report.timestamp) + attribute("hostname", report.hostname) +
         attribute("tests", std::to_string(report.groups.size())) +
         attribute("failures", std::to_string(failures)) +
         attribute("errors", std::to_string(errors)) +
         attribute("skipped", std::to_string(skipped)) + attribute("time", seconds_text(seconds)) +
         ">\n";
  out += "  <properties>\n";
  const std::pair<const char*, std::string> properties[] = {
      {"candidate", report.candidate},
      {"reference", report.reference},
      {"seed", report.seed_hex},
      {"version", report.tool_version},
      {"candidate_speed", report.candidate_speed}};
  for (const auto& [name, value] : properties) {
    out += "   <property" + attribute("name", name) + attribute("value", value) + "/>\n";
  }
  out += "  </properties>\n";
  std::string notes;
  for (const GroupResult& g : report.groups) {
    const std::string name = std::to_string(g.number) + " " + g.name;
    out += "  <testcase" + attribute("classname", "ketvo-ibbe-conform") + attribute("name", name) +
           attribute("time", seconds_text(g.seconds));
    if (g.state == GroupState::kFailed) {
      // A candidate that cannot be loaded is not checked at all: an error.
      const char* element = report.unloadable ? "error" : "failure";
      out += ">\n   <" + std::string(element) + attribute("message", g.first_failure) +
             attribute("type", report.unloadable ? "unloadable" : "nonconformance") + ">" +
             xml_text(report.unloadable ? g.first_failure : failure_text(g)) + "</" + element +
             ">\n  </testcase>\n";
    } else if (g.state == GroupState::kSkipped) {
      out += ">\n   <skipped" + attribute("message", g.note) + "/>\n  </testcase>\n";
    } else {
      out += "/>\n";
    }
    if (!g.note.empty() && g.state != GroupState::kSkipped) notes += name + ": " + g.note + "\n";
  }
  // The schema keeps a suite's output after its test cases, one block each.
  out += "  <system-out>" + xml_text(notes) + "</system-out>\n";
  out += "  <system-err></system-err>\n";
  out += " </testsuite>\n</testsuites>\n";
  return out;
}

}  // namespace conform
