// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include <cstdio>
#include <fstream>

#include "json.h"

namespace conform {
namespace {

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

std::string xml_escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters are not allowed in XML 1.0 at all.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
          out += '?';
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "ketvo-ibbe-conform: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

std::string cases_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " case" : " cases"); }

}  // namespace

bool passed(const RunReport& report) {
  for (const GroupResult& g : report.groups) {
    if (g.state == GroupState::kFailed) return false;
  }
  return !report.groups.empty();
}

std::string group_line(const GroupResult& r) {
  char head[64];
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
  if (!r.note.empty()) line += (r.state == GroupState::kSkipped ? ": " : "; ") + r.note;
  return line;
}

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

bool write_json(const std::string& path, const RunReport& report) {
  std::string out = "{\n";
  out += " \"tool\": \"ketvo-ibbe-conform\",\n";
  out += " \"candidate\": " + json_quote(report.candidate) + ",\n";
  out += " \"reference\": " + json_quote(report.reference) + ",\n";
  out += " \"seed\": " + json_quote(report.seed_hex) + ",\n";
  out += " \"groups\": [\n";
  for (std::size_t i = 0; i < report.groups.size(); ++i) {
    const GroupResult& g = report.groups[i];
    out += "  {\"number\": " + std::to_string(g.number) + ", \"name\": " + json_quote(g.name) +
           ", \"result\": " + json_quote(state_word(g.state)) +
           ", \"cases\": " + std::to_string(g.cases) +
           ", \"failures\": " + std::to_string(g.failures) +
           ", \"first_failure\": " + json_quote(g.first_failure) +
           ", \"note\": " + json_quote(g.note) + "}" + (i + 1 < report.groups.size() ? "," : "") +
           "\n";
  }
  out += " ],\n";
  out += " \"verdict\": " + json_quote(passed(report) ? "pass" : "fail") + "\n}\n";
  return write_file(path, out);
}

bool write_junit(const std::string& path, const RunReport& report) {
  std::size_t failures = 0;
  std::size_t skipped = 0;
  for (const GroupResult& g : report.groups) {
    failures += g.state == GroupState::kFailed;
    skipped += g.state == GroupState::kSkipped;
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"ketvo-ibbe-conform\" tests=\"" + std::to_string(report.groups.size()) +
         "\" failures=\"" + std::to_string(failures) + "\" skipped=\"" + std::to_string(skipped) +
         "\">\n";
  out += " <testsuite name=\"" + xml_escape(report.candidate) + "\" tests=\"" +
         std::to_string(report.groups.size()) + "\" failures=\"" + std::to_string(failures) +
         "\" skipped=\"" + std::to_string(skipped) + "\">\n";
  for (const GroupResult& g : report.groups) {
    out += "  <testcase classname=\"ketvo-ibbe-conform\" name=\"" +
           xml_escape(std::to_string(g.number) + " " + g.name) + "\">\n";
    if (g.state == GroupState::kFailed) {
      out += "   <failure message=\"" + xml_escape(g.first_failure) + "\">" +
             xml_escape(std::to_string(g.failures) + " of " + cases_text(g.cases) +
                        " failed; first: " + g.first_failure) +
             "</failure>\n";
    } else if (g.state == GroupState::kSkipped) {
      out += "   <skipped message=\"" + xml_escape(g.note) + "\"/>\n";
    }
    if (!g.note.empty() && g.state != GroupState::kSkipped) {
      out += "   <system-out>" + xml_escape(g.note) + "</system-out>\n";
    }
    out += "  </testcase>\n";
  }
  out += " </testsuite>\n</testsuites>\n";
  return write_file(path, out);
}

}  // namespace conform
