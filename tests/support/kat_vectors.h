// SPDX-License-Identifier: Apache-2.0
// The known-answer file tests/vectors/ibbe_kat.json, read through the reader
// that the checker uses too (tools/kat_file.h).
#pragma once

#include <string>

#include "kat_file.h"

namespace ketvo_test {

using ketvo_kat::KatCase;
using ketvo_kat::KatFile;
using ketvo_kat::KatUserKey;

// The vector file shipped with the tests.
std::string kat_file_path();

// known_answers reads that file once; a file that cannot be read or parsed
// ends the test binary with the reader's message, since every test of it
// would fail for the same reason.
const KatFile& known_answers();

}  // namespace ketvo_test
