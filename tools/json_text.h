// SPDX-License-Identifier: Apache-2.0
// JSON for the tools, through nlohmann-json: a strict reader, and the text
// guard every writer applies to strings that come from outside (paths, a
// candidate's words), so that what the tools write is always valid UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ketvo_json {

// Objects keep their keys in the order written, as the file layouts ask.
using Json = nlohmann::ordered_json;

// parse_json reads one JSON document. nullopt, with |error| saying what and
// where, for anything else; an object that repeats a key is refused too,
// where the library alone would keep the last value, and so is a NUL byte
// anywhere in |text|, where the library alone would stop reading.
std::optional<Json> parse_json(std::string_view text, std::string& error);

// valid_utf8 keeps every well-formed UTF-8 sequence of |text| and writes each
// other byte as the four characters \xNN, so that a path or message that is
// not UTF-8 still reads as text (not reversibly: a literal "\x" stays).
std::string valid_utf8(std::string_view text);

// dump writes |value| with |indent| spaces per level (-1: one line). Strings
// must have passed valid_utf8; a byte that did not is replaced, never thrown.
std::string dump(const Json& value, int indent = -1);

}  // namespace ketvo_json
