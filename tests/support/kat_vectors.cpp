// SPDX-License-Identifier: Apache-2.0
#include "kat_vectors.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace ketvo_test {

// Builds the path of the known-answer JSON from the directory in KETVO_IBBE_TEST_VECTORS_DIR and
// parses that file on first use into one shared object.
std::string kat_file_path() { return std::string(KETVO_IBBE_TEST_VECTORS_DIR) + "/ibbe_kat.json"; }

const KatFile& known_answers() {
  // Static initialization runs once, even when several threads call first.
  static const KatFile file = [] {
    std::string error;
    std::optional<KatFile> read = ketvo_kat::load_kat_file(kat_file_path(), error);
    if (!read) {
      std::fprintf(stderr, "known answers: %s\n", error.c_str());
      std::abort();
    }
    return *std::move(read);
  }();
  return file;
}

}  // namespace ketvo_test
