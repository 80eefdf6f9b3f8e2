// SPDX-License-Identifier: Apache-2.0
// Reader of the known-answer file tests/vectors/ibbe_kat.json (layout in
// tests/vectors/FORMAT.md): every binary field is decoded from hex into bytes.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace ketvo_test {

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

// parse_kat_json reads the text of a vector file. It throws
// std::runtime_error on text that is not JSON of objects, arrays and strings,
// on a missing or mistyped key, on bad hex and on a "format" other than
// "ketvo-ibbe-kat-v1".
KatFile parse_kat_json(const std::string& text);

// load_kat_file reads and parses the file at |path|; throws
// std::runtime_error when it cannot be read or parsed.
KatFile load_kat_file(const std::string& path);

// The vector file shipped with the tests.
std::string kat_file_path();

}  // namespace ketvo_test
