// SPDX-License-Identifier: Apache-2.0
#include "json_text.h"

#include <cstdio>
#include <set>
#include <vector>

namespace ketvo_json {
namespace {

// utf8_sequence_length is the length of the well-formed UTF-8 sequence that
// starts |text|, or 0 when its first byte starts none (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;   // the range of the second byte, which rules
  unsigned char high = 0xbf;  // out overlong forms and surrogates
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text, std::string& error) {
  // The library takes a NUL byte for the end of its input and would read
  // "{...}\0" as the object alone; no JSON text holds one, anywhere.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    error = "a NUL byte at offset " + std::to_string(nul) + " of " + std::to_string(text.size()) +
            ", which JSON text never holds";
    return std::nullopt;
  }
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  const Json::parser_callback_t refuse_duplicates = [&](int, Json::parse_event_t event,
                                                        Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      open_objects.pop_back();
    } else if (event == Json::parse_event_t::key && !open_objects.empty() &&
               !open_objects.back().insert(parsed.get<std::string>()).second) {
      duplicate = parsed.get<std::string>();
      throw std::invalid_argument("duplicate key");
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), refuse_duplicates);
  } catch (const Json::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 1, ...": the
    // library's tag means nothing to the reader of a file.
    const std::string what = e.what();
    const std::size_t tag_end = what.find("] ");
    error = tag_end == std::string::npos ? what : what.substr(tag_end + 2);
  } catch (const std::invalid_argument&) {
    error = "duplicate key \"" + valid_utf8(duplicate) + "\"";
  }
  return std::nullopt;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[0]));
      out += escaped;
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ketvo_json
