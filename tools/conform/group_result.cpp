// SPDX-License-Identifier: Apache-2.0
#include "group_result.h"

#include <sstream>
#include <string_view>

namespace conform {
namespace {

// Fields are written as length-prefixed strings, so any text goes through.
void put(std::ostringstream& out, std::string_view field) { out << field.size() << ':' << field; }

// Takes one field off the front of the input: "3:abc1:0" yields "abc" and leaves "1:0". On false,
// both arguments are unchanged.
bool get(std::string_view& in, std::string& field) {
  const std::size_t colon = in.find(':');
  // At most 12 digits, so the length stays below 10^12 and cannot overflow a 64-bit size_t.
  if (colon == std::string_view::npos || colon == 0 || colon > 12) return false;
  std::size_t len = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (in[i] < '0' || in[i] > '9') return false;
    len = len * 10 + static_cast<std::size_t>(in[i] - '0');
  }
  // The colon lies inside the input, so this subtraction cannot wrap, whereas adding an oversized
  // length to the offset might.
  if (in.size() - colon - 1 < len) return false;
  field = std::string(in.substr(colon + 1, len));
  in.remove_prefix(colon + 1 + len);
  return true;
}

}  // namespace

std::string serialize(const GroupResult& r) {
  std::ostringstream out;
  put(out, std::to_string(static_cast<int>(r.state)));
  put(out, std::to_string(r.cases));
  put(out, std::to_string(r.failures));
  put(out, r.first_failure);
  put(out, r.note);
  put(out, r.same_semantics ? "1" : "0");
  put(out, r.declared);
  std::string missing;
  for (const std::string& name : r.missing) missing += name + " ";
  put(out, missing);
  put(out, r.speeds ? speed_to_text(r.speeds->candidate) : "");
  put(out, r.speeds ? speed_to_text(r.speeds->reference) : "");
  return out.str();
}

std::optional<GroupResult> deserialize(const std::string& text) {
  std::string_view in = text;
  std::string state, cases, failures, same, missing, candidate_speed, reference_speed;
  GroupResult r;
  if (!get(in, state) || !get(in, cases) || !get(in, failures) || !get(in, r.first_failure) ||
      !get(in, r.note) || !get(in, same) || !get(in, r.declared) || !get(in, missing) ||
      !get(in, candidate_speed) || !get(in, reference_speed) || !in.empty()) {
    return std::nullopt;
  }
  if (!candidate_speed.empty() || !reference_speed.empty()) {
    const std::optional<SpeedModel> candidate = speed_from_text(candidate_speed);
    const std::optional<SpeedModel> reference = speed_from_text(reference_speed);
    if (!candidate || !reference) return std::nullopt;
    r.speeds = MeasuredSpeeds{*candidate, *reference};
  }
  try {
    const int s = std::stoi(state);
    if (s < 0 || s > 2) return std::nullopt;
    r.state = static_cast<GroupState>(s);
    r.cases = std::stoull(cases);
    r.failures = std::stoull(failures);
  } catch (...) {
    return std::nullopt;
  }
  r.same_semantics = same == "1";
  std::istringstream names(missing);
  for (std::string name; names >> name;) r.missing.push_back(name);
  return r;
}

}  // namespace conform
