// SPDX-License-Identifier: Apache-2.0
// --write-vectors: every case of a run with the reference's answer, for
// backends that are not shared libraries of this ABI.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "groups.h"
#include "json_text.h"
#include "random_cases.h"

namespace conform {

struct VectorsFile {
  std::string text;
  std::size_t calls = 0;       // distinct calls written
  std::size_t broadcasts = 0;  // case objects written
};

// written_call is one call object of the file: the call with its answer
// and, when it was primed, the priming call with the message it left.
ketvo_json::Json written_call(const Call& call, const Outcome& outcome);

// vectors_file runs the cases of groups 3 to 7 and 9 and, when |random|
// asks for some, the random cases on the reference, and lays them out as
// tests/vectors/FORMAT.md describes; nullopt with |error| when the
// known-answer file cannot be read.
std::optional<VectorsFile> vectors_file(const ProviderApi& reference, const GroupConfig& config,
                                        const RandomConfig& random, std::string& error);

}  // namespace conform
