// SPDX-License-Identifier: Apache-2.0
#include "json.h"

#include <cstdio>

namespace conform {
namespace {

// Turns JSON text into a JsonValue tree by recursive descent, and quotes text for JSON output.
// parse_json builds a Reader over the caller's text, and the Reader moves one shared offset
// forward as value dispatches on the next character to string, number, array or object, the last
// two calling value again for their entries. Every parsing step returns false on failure, which
// unwinds the whole descent, and the message recorded first is what the caller receives. The
// finished tree holds its own strings, so it may outlive the text.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool document(JsonValue& out) {
    if (!value(out, 0)) return false;
    space();
    return pos_ == text_.size() || fail("text after the value");
  }

  std::string error;

 private:
  // The root is depth 0 and a value at depth 32 is still read, so 33 nested arrays pass and a 34th
  // fails. This bounds the recursion, and so the stack, on hostile or broken input.
  static constexpr int kMaxDepth = 32;

  bool fail(const std::string& what) {
    // Only the first message is kept: it is the innermost one, with the offset where reading
    // stopped, and callers that fail again while unwinding cannot replace it.
    if (error.empty()) error = what + " at offset " + std::to_string(pos_);
    return false;
  }
  void space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  bool at(char c) {
    space();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  bool eat(char c) {
    if (!at(c)) return fail(std::string("expected '") + c + "'");
    ++pos_;
    return true;
  }

  bool value(JsonValue& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    space();
    if (pos_ == text_.size()) return fail("unexpected end");
    const char c = text_[pos_];
    if (c == '"') {
      out.kind = JsonValue::Kind::kString;
      return string(out.text);
    }
    if (c == '[') return array(out, depth);
    if (c == '{') return object(out, depth);
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    for (const std::string_view literal : {"true", "false", "null"}) {
      // Only the prefix is compared. In "truex" the literal is taken and the x then fails in
      // whoever reads next, as text after the value or a missing comma.
      if (text_.substr(pos_, literal.size()) == literal) {
        out.kind = JsonValue::Kind::kLiteral;
        out.text = literal;
        pos_ += literal.size();
        return true;
      }
    }
    return fail("expected a value");
  }

  bool number(JsonValue& out) {
    const std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      // At least one digit is required, so "-", "1." and "1e" all fail.
      return pos_ > from;
    };
    if (!digits()) return fail("bad number");
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return fail("bad number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return fail("bad number");
    }
    out.kind = JsonValue::Kind::kNumber;
    // The spelling is kept unconverted, so no number overflows or loses precision here.
    out.text = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  bool array(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::kArray;
    ++pos_;
    if (at(']')) return eat(']');
    for (;;) {
      out.items.emplace_back();
      // After a comma a value must follow, so "[1,]" fails with "expected a value". The recursion
      // appends only to the new entry's own items, so the reference to it stays valid.
      if (!value(out.items.back(), depth + 1)) return false;
      if (at(']')) return eat(']');
      if (!eat(',')) return false;
    }
  }

  bool object(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::kObject;
    ++pos_;
    if (at('}')) return eat('}');
    for (;;) {
      std::string key;
      // If string fails, its own more precise message stands; "expected a key" is recorded only
      // when no quote was found.
      if (!at('"') || !string(key)) return fail("expected a key");
      for (const std::string& k : out.keys) {
        if (k == key) return fail("duplicate key \"" + key + "\"");
      }
      if (!eat(':')) return false;
      // Key and value are appended as a pair, which keeps keys[i] matched to items[i] for member.
      out.keys.push_back(key);
      out.items.emplace_back();
      if (!value(out.items.back(), depth + 1)) return false;
      if (at('}')) return eat('}');
      if (!eat(',')) return false;
    }
  }

  // Expects the offset on the opening quote and appends to |out|, so callers pass an empty string.
  bool string(std::string& out) {
    ++pos_;
    for (;;) {
      if (pos_ == text_.size()) return fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ == text_.size()) return fail("unterminated escape");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          // The offset never passes the end, so the subtraction cannot wrap.
          if (text_.size() - pos_ < 4) return fail("short \\u escape");
          unsigned v = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            v <<= 4;
            if (h >= '0' && h <= '9') {
              v |= static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
              v |= static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
              v |= static_cast<unsigned>(h - 'A' + 10);
            } else {
              return fail("bad \\u escape");
            }
          }
          // Kept as one byte below 0x80 and as UTF-8 above: enough for text
          // that is only compared and shown.
          if (v < 0x80) {
            out.push_back(static_cast<char>(v));
          } else if (v < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (v >> 6)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3f)));
          } else {
            out.push_back(static_cast<char>(0xe0 | (v >> 12)));
            out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3f)));
          }
          break;
        }
        default:
          return fail("unknown escape");
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// The pointer refers into |items|, so it lasts only as long as this value is alive and unchanged.
const JsonValue* JsonValue::member(std::string_view key) const {
  if (kind != Kind::kObject) return nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &items[i];
  }
  return nullptr;
}

std::optional<JsonValue> parse_json(std::string_view text, std::string& error) {
  Reader reader(text);
  JsonValue root;
  if (!reader.document(root)) {
    error = reader.error;
    return std::nullopt;
  }
  return root;
}

std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and be
    // taken for control characters; they are copied through as they are.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace conform
