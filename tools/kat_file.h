// SPDX-License-Identifier: Apache-2.0
// The one reader (and writer) of the known-answer file
// tests/vectors/ibbe_kat.json (layout in tests/vectors/FORMAT.md), shared by
// the checker, the ketvo-ibbe tool and the test suite: the small static
// library ketvo_kat_reader. Every binary field is hex of lower-case digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_text.h"

namespace ketvo_kat {

using Bytes = std::vector<std::uint8_t>;

struct KatUserKey {
  Bytes label;
  Bytes user_key;
};

struct KatCase {
  std::string name;
  Bytes master_seed;
  std::vector<Bytes> labels;  // in blob order
  Bytes blob;
  Bytes context_digest;
  Bytes encap_seed;
  Bytes header;
  Bytes secret;
  std::vector<KatUserKey> user_keys;  // same order as |labels|
};

struct KatFile {
  std::string family_id;
  std::vector<KatCase> cases;
};

// parse_kat_json reads the text of a known-answer file. nullopt, with |error|
// saying what and where, for text that is not JSON, a duplicate key, a
// missing or mistyped key, hex that is not lower-case pairs of digits, or a
// "format" other than "ketvo-ibbe-kat-v1".
std::optional<KatFile> parse_kat_json(std::string_view text, std::string& error);

// load_kat_file reads and parses the file at |path|; nullopt with |error|
// naming the path (and the system's reason when it cannot be read).
std::optional<KatFile> load_kat_file(const std::string& path, std::string& error);

// case_json is one case object in the file's layout, keys in its order.
ketvo_json::Json case_json(const KatCase& c);
// kat_file_text is a whole file of |file|'s cases, laid out as
// tests/vectors/ibbe_kat.json is: one space of indentation per level and a
// final newline.
std::string kat_file_text(const KatFile& file);

}  // namespace ketvo_kat
