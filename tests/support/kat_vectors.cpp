// SPDX-License-Identifier: Apache-2.0
#include "kat_vectors.h"

#include <cstddef>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace ketvo_test {
namespace {

// The vector file holds only objects, arrays and strings, so the reader
// knows nothing else; a number, literal or duplicate key is an error.
struct JsonValue {
  enum class Kind { kString, kArray, kObject };
  Kind kind = Kind::kString;
  std::string text;
  std::vector<JsonValue> items;   // array entries, or the object's values
  std::vector<std::string> keys;  // the object's keys, parallel to |items|
};

[[noreturn]] void reject(const std::string& what) {
  throw std::runtime_error("ibbe_kat.json: " + what);
}

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  JsonValue read_document() {
    JsonValue root = read_value(0);
    skip_space();
    if (pos_ != text_.size()) fail_here("text after the top-level value");
    return root;
  }

 private:
  // Far deeper than the file's three levels, shallow enough for any stack.
  static constexpr int kMaxDepth = 32;

  [[noreturn]] void fail_here(const std::string& what) const {
    reject(what + " at offset " + std::to_string(pos_));
  }

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  char peek() {
    skip_space();
    if (pos_ == text_.size()) fail_here("unexpected end of text");
    return text_[pos_];
  }

  void expect(char c) {
    if (peek() != c) fail_here(std::string("expected '") + c + "'");
    ++pos_;
  }

  JsonValue read_value(int depth) {
    if (depth > kMaxDepth) fail_here("nesting too deep");
    switch (peek()) {
      case '"': {
        JsonValue v;
        v.text = read_string();
        return v;
      }
      case '[':
        return read_array(depth);
      case '{':
        return read_object(depth);
      default:
        fail_here("expected a string, array or object");
    }
  }

  JsonValue read_array(int depth) {
    JsonValue v;
    v.kind = JsonValue::Kind::kArray;
    expect('[');
    if (peek() == ']') {
      ++pos_;
      return v;
    }
    for (;;) {
      v.items.push_back(read_value(depth + 1));
      if (peek() == ']') {
        ++pos_;
        return v;
      }
      expect(',');
    }
  }

  JsonValue read_object(int depth) {
    JsonValue v;
    v.kind = JsonValue::Kind::kObject;
    expect('{');
    if (peek() == '}') {
      ++pos_;
      return v;
    }
    for (;;) {
      if (peek() != '"') fail_here("expected a key");
      std::string key = read_string();
      for (const std::string& k : v.keys) {
        if (k == key) fail_here("duplicate key \"" + key + "\"");
      }
      expect(':');
      v.keys.push_back(std::move(key));
      v.items.push_back(read_value(depth + 1));
      if (peek() == '}') {
        ++pos_;
        return v;
      }
      expect(',');
    }
  }

  // read_string decodes the simple escapes; the file's strings are ASCII, so
  // \u escapes are accepted only below 0x80.
  std::string read_string() {
    expect('"');
    std::string out;
    for (;;) {
      if (pos_ == text_.size()) fail_here("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail_here("control character in string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ == text_.size()) fail_here("unterminated escape");
      out.push_back(read_escape(text_[pos_++]));
    }
  }

  char read_escape(char e) {
    switch (e) {
      case '"':
      case '\\':
      case '/':
        return e;
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      case 'u':
        return read_ascii_code_point();
      default:
        fail_here("unknown escape");
    }
  }

  char read_ascii_code_point() {
    if (text_.size() - pos_ < 4) fail_here("short \\u escape");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      value <<= 4;
      if (h >= '0' && h <= '9') {
        value |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        value |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        value |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        fail_here("bad \\u escape");
      }
    }
    if (value >= 0x80) fail_here("non-ASCII \\u escape");
    return static_cast<char>(value);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

const JsonValue& member(const JsonValue& object, std::string_view key) {
  if (object.kind != JsonValue::Kind::kObject) reject("expected an object");
  for (std::size_t i = 0; i < object.keys.size(); ++i) {
    if (object.keys[i] == key) return object.items[i];
  }
  reject("missing key \"" + std::string(key) + "\"");
}

const std::string& string_member(const JsonValue& object, std::string_view key) {
  const JsonValue& v = member(object, key);
  if (v.kind != JsonValue::Kind::kString) reject("\"" + std::string(key) + "\" is not a string");
  return v.text;
}

const std::vector<JsonValue>& array_member(const JsonValue& object, std::string_view key) {
  const JsonValue& v = member(object, key);
  if (v.kind != JsonValue::Kind::kArray) reject("\"" + std::string(key) + "\" is not an array");
  return v.items;
}

// hex_bytes checks the text before from_hex, which aborts on bad input.
Bytes hex_bytes(const std::string& hex) {
  if (hex.size() % 2 != 0) reject("odd-length hex \"" + hex + "\"");
  for (const char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      reject("not lower-case hex: \"" + hex + "\"");
    }
  }
  return from_hex(hex);
}

Bytes hex_member(const JsonValue& object, std::string_view key) {
  return hex_bytes(string_member(object, key));
}

KatUserKey read_user_key(const JsonValue& entry) {
  return KatUserKey{hex_member(entry, "label"), hex_member(entry, "user_key")};
}

KatCase read_case(const JsonValue& object) {
  KatCase c;
  c.name = string_member(object, "name");
  c.master_seed = hex_member(object, "master_seed");
  for (const JsonValue& label : array_member(object, "labels")) {
    if (label.kind != JsonValue::Kind::kString) reject("a label is not a string");
    c.labels.push_back(hex_bytes(label.text));
  }
  c.blob = hex_member(object, "blob");
  c.context_digest = hex_member(object, "context_digest");
  c.encap_seed = hex_member(object, "encap_seed");
  c.header = hex_member(object, "header");
  c.secret = hex_member(object, "secret");
  for (const JsonValue& entry : array_member(object, "user_keys")) {
    c.user_keys.push_back(read_user_key(entry));
  }
  return c;
}

}  // namespace

KatFile parse_kat_json(const std::string& text) {
  const JsonValue root = JsonReader(text).read_document();
  if (string_member(root, "format") != "ketvo-ibbe-kat-v1") reject("unknown format");
  KatFile file;
  file.family_id = string_member(root, "family_id");
  for (const JsonValue& c : array_member(root, "cases")) file.cases.push_back(read_case(c));
  return file;
}

KatFile load_kat_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) reject("cannot open " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) reject("cannot read " + path);
  return parse_kat_json(text.str());
}

std::string kat_file_path() { return std::string(KETVO_IBBE_TEST_VECTORS_DIR) + "/ibbe_kat.json"; }

}  // namespace ketvo_test
