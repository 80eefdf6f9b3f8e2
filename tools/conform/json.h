// SPDX-License-Identifier: Apache-2.0
// A small JSON reader (for a provider's description and the known-answer
// file) and the quoting the reports need.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace conform {

struct JsonValue {
  enum class Kind { kString, kNumber, kLiteral, kArray, kObject };
  Kind kind = Kind::kString;
  std::string text;               // a string's value, a number's or literal's spelling
  std::vector<JsonValue> items;   // array entries, or the object's values
  std::vector<std::string> keys;  // the object's keys, parallel to |items|

  // member returns the value of |key| in an object, or null.
  const JsonValue* member(std::string_view key) const;
};

// parse_json reads one JSON document; nullopt with |error| set on anything
// else (including duplicate keys and text after the value).
std::optional<JsonValue> parse_json(std::string_view text, std::string& error);

// json_quote writes |text| as a JSON string.
std::string json_quote(std::string_view text);

}  // namespace conform
