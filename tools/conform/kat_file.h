// SPDX-License-Identifier: Apache-2.0
// The known-answer file tests/vectors/ibbe_kat.json (layout in
// tests/vectors/FORMAT.md), decoded from hex.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bytes.h"

namespace conform {

struct KatUserKey {
  Bytes label;
  Bytes user_key;
};

struct KatCase {
  std::string name;
  Bytes master_seed;
  std::vector<Bytes> labels;
  Bytes blob;
  Bytes context_digest;
  Bytes encap_seed;
  Bytes header;
  Bytes secret;
  std::vector<KatUserKey> user_keys;
};

// load_kat_file reads |path|; nullopt with |error| set when it cannot be read
// or is not a file of that layout.
std::optional<std::vector<KatCase>> load_kat_file(const std::string& path, std::string& error);

}  // namespace conform
