// SPDX-License-Identifier: Apache-2.0
#include "kat_file.h"

#include <fstream>
#include <sstream>

#include "json.h"

namespace conform {
namespace {

// Loads a JSON known-answer file into KatCase records, all or nothing. load_kat_file parses the
// text, checks the format name and passes each entry of "cases" to read_case, which fetches
// members by key and kind and decodes their hex. The helpers throw Bad on the first mismatch, and
// load_kat_file catches it and returns nullopt with the path and the reason, so one bad case drops
// those read before it.
struct Bad {
  std::string what;
};

const JsonValue& member(const JsonValue& object, const char* key, JsonValue::Kind kind) {
  const JsonValue* v = object.member(key);
  if (v == nullptr || v->kind != kind)
    throw Bad{std::string("\"") + key + "\" missing or mistyped"};
  return *v;
}

Bytes hex_of(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::kString) throw Bad{"a hex value is not a string"};
  std::optional<Bytes> bytes = from_hex(v.text);
  // Quotes at most the first 40 characters, which keeps the error short when a long value is
  // malformed.
  if (!bytes) throw Bad{"bad hex \"" + v.text.substr(0, 40) + "\""};
  return *bytes;
}

Bytes hex_member(const JsonValue& object, const char* key) {
  return hex_of(member(object, key, JsonValue::Kind::kString));
}

KatCase read_case(const JsonValue& object) {
  KatCase c;
  c.name = member(object, "name", JsonValue::Kind::kString).text;
  c.master_seed = hex_member(object, "master_seed");
  for (const JsonValue& label : member(object, "labels", JsonValue::Kind::kArray).items) {
    c.labels.push_back(hex_of(label));
  }
  c.blob = hex_member(object, "blob");
  c.context_digest = hex_member(object, "context_digest");
  c.encap_seed = hex_member(object, "encap_seed");
  c.header = hex_member(object, "header");
  c.secret = hex_member(object, "secret");
  for (const JsonValue& entry : member(object, "user_keys", JsonValue::Kind::kArray).items) {
    c.user_keys.push_back({hex_member(entry, "label"), hex_member(entry, "user_key")});
  }
  return c;
}

}  // namespace

std::optional<std::vector<KatCase>> load_kat_file(const std::string& path, std::string& error) {
  // Binary mode hands the parser the file's bytes without newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::optional<JsonValue> root = parse_json(text.str(), error);
  if (!root) {
    // parse_json has put its reason in |error|; the path goes in front of it.
    error = path + ": " + error;
    return std::nullopt;
  }
  try {
    if (member(*root, "format", JsonValue::Kind::kString).text != "ketvo-ibbe-kat-v1") {
      throw Bad{"unknown format"};
    }
    std::vector<KatCase> cases;
    for (const JsonValue& c : member(*root, "cases", JsonValue::Kind::kArray).items) {
      cases.push_back(read_case(c));
    }
    return cases;
  } catch (const Bad& bad) {
    error = path + ": " + bad.what;
    return std::nullopt;
  }
}

}  // namespace conform
