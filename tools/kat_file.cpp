// SPDX-License-Identifier: Apache-2.0
#include "kat_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "json_text.h"

namespace ketvo_kat {
namespace {

using json = ketvo_json::Json;

// Bad carries the first problem out of the nested readers.
struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The result refers into |object|, so the parsed document must outlive it. The type must match
// exactly, which makes a null value an error just as a missing key is.
const json& member(const json& object, const char* key, json::value_t type) {
  if (!object.is_object()) throw Bad("expected an object");
  const auto found = object.find(key);
  if (found == object.end()) throw Bad(std::string("missing key \"") + key + "\"");
  if (found->type() != type) {
    // A throwaway value of the wanted type is built only to get its name for the message.
    throw Bad(std::string("\"") + key + "\" is a " + found->type_name() + ", not a " +
              json(type).type_name());
  }
  return *found;
}

int lower_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An empty string is valid and gives no bytes. Any other problem throws Bad, which parse_kat_json
// turns into its error text.
Bytes hex_bytes(const json& value) {
  if (!value.is_string()) throw Bad(std::string("a hex value is a ") + value.type_name());
  const std::string& text = value.get_ref<const std::string&>();
  // At most 40 characters are quoted, so a long blob cannot flood the message.
  const std::string shown = "\"" + text.substr(0, 40) + (text.size() > 40 ? "...\"" : "\"");
  for (const char c : text) {
    // All characters are checked before the length and before any conversion, so the loop below
    // never meets a -1. Upper-case digits are refused too, which leaves one spelling for each byte
    // string.
    if (lower_hex_digit(c) < 0) throw Bad("not lower-case hex: " + shown);
  }
  if (text.size() % 2 != 0) throw Bad("odd-length hex " + shown);
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Two digits make a byte, high half first: "a3" gives 10 << 4 | 3, which is 163.
    out[i] = static_cast<std::uint8_t>(lower_hex_digit(text[2 * i]) << 4 |
                                       lower_hex_digit(text[2 * i + 1]));
  }
  return out;
}

Bytes hex_member(const json& object, const char* key) {
  return hex_bytes(member(object, key, json::value_t::string));
}

// Fields are read in a fixed order and the first bad one ends the case. Only presence, type and
// hex form are checked; lengths, and whether the values agree with each other, are left to the
// user of the case.
KatCase read_case(const json& object) {
  KatCase c;
  c.name = member(object, "name", json::value_t::string).get<std::string>();
  for (const json& label : member(object, "labels", json::value_t::array)) {
    c.labels.push_back(hex_bytes(label));
  }
  c.master_seed = hex_member(object, "master_seed");
  c.blob = hex_member(object, "blob");
  c.context_digest = hex_member(object, "context_digest");
  c.encap_seed = hex_member(object, "encap_seed");
  c.header = hex_member(object, "header");
  c.secret = hex_member(object, "secret");
  for (const json& entry : member(object, "user_keys", json::value_t::array)) {
    c.user_keys.push_back({hex_member(entry, "label"), hex_member(entry, "user_key")});
  }
  return c;
}

// The inverse of hex_bytes: it writes lower-case digits, high half first, so its output can be
// read back.
std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

// Lets unique_ptr close the file on each return path. unique_ptr does not call its deleter for a
// null pointer, so a failed fopen is not passed to fclose.
struct FileClose {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

std::optional<KatFile> parse_kat_json(std::string_view text, std::string& error) {
  try {
    std::string json_error;
    const std::optional<json> parsed = ketvo_json::parse_json(text, json_error);
    if (!parsed) throw Bad(json_error);
    const json& root = *parsed;
    // The format is checked before the other members, so a file of another layout is refused for
    // its format and not for some missing key.
    if (member(root, "format", json::value_t::string) != "ketvo-ibbe-kat-v1") {
      throw Bad("unknown format " + ketvo_json::dump(root.at("format")) +
                ", not \"ketvo-ibbe-kat-v1\"");
    }
    KatFile file;
    file.family_id = member(root, "family_id", json::value_t::string).get<std::string>();
    std::size_t index = 0;
    for (const json& c : member(root, "cases", json::value_t::array)) {
      try {
        file.cases.push_back(read_case(c));
      } catch (const Bad& bad) {
        // The inner catch adds the case's position, counted from 0, and throws again for the outer
        // catch to report. One bad case therefore refuses the whole file.
        throw Bad("case " + std::to_string(index) + ": " + bad.what());
      }
      ++index;
    }
    return file;
  } catch (const Bad& bad) {
    error = bad.what();
    return std::nullopt;
  }
}

std::optional<KatFile> load_kat_file(const std::string& path, std::string& error) {
  // Binary mode hands the parser the file's bytes without line-end translation.
  const std::unique_ptr<std::FILE, FileClose> in(std::fopen(path.c_str(), "rb"));
  if (!in) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char chunk[65536];
  std::size_t got = 0;
  // Cleared because fread need not set errno on failure; without this, an old value could be
  // reported as the cause.
  errno = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) text.append(chunk, got);
  // fread returns 0 both at the end of the file and on an error, and ferror tells them apart.
  // Without it a partly read file would go on to the parser.
  if (std::ferror(in.get())) {
    error = "cannot read " + path + ": " + (errno != 0 ? std::strerror(errno) : "read error");
    return std::nullopt;
  }
  std::optional<KatFile> file = parse_kat_json(text, error);
  if (!file) error = path + ": " + error;
  return file;
}

json case_json(const KatCase& c) {
  // Starting from an explicit array writes an empty list as []. A default value would stay null,
  // which read_case refuses.
  json labels = json::array();
  for (const Bytes& label : c.labels) labels.push_back(hex(label));
  json user_keys = json::array();
  for (const KatUserKey& k : c.user_keys) {
    user_keys.push_back(json{{"label", hex(k.label)}, {"user_key", hex(k.user_key)}});
  }
  // Keys appear in the file in the order given here, because this JSON type keeps insertion order.
  return json{{"name", ketvo_json::valid_utf8(c.name)},
              {"master_seed", hex(c.master_seed)},
              {"labels", labels},
              {"blob", hex(c.blob)},
              {"context_digest", hex(c.context_digest)},
              {"encap_seed", hex(c.encap_seed)},
              {"header", hex(c.header)},
              {"secret", hex(c.secret)},
              {"user_keys", user_keys}};
}

// The text can be read back by parse_kat_json. A name or family id that is not valid UTF-8 comes
// back in its escaped form, not as the original bytes.
std::string kat_file_text(const KatFile& file) {
  json cases = json::array();
  for (const KatCase& c : file.cases) cases.push_back(case_json(c));
  const json root{{"format", "ketvo-ibbe-kat-v1"},
                  {"family_id", ketvo_json::valid_utf8(file.family_id)},
                  {"cases", cases}};
  return ketvo_json::dump(root, 1) + "\n";
}

}  // namespace ketvo_kat
