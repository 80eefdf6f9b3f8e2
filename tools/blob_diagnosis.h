// SPDX-License-Identifier: Apache-2.0
// The tool's own account of why a labels blob is refused: the library names
// the rule a blob breaks, this says where (the label's index and byte offset)
// and how, in words a shell user can act on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ketvo_cli {

struct BlobProblem {
  std::string library_message;  // the library's text for this problem
  std::string detail;           // where and how, in the tool's words
};

// blob_problem describes the first rule of the labels blob format that
// |blob| breaks, as ketvo::ibbe::LabelsBlobReader finds it; nullopt for a
// blob that parses (possibly with no labels).
std::optional<BlobProblem> blob_problem(std::span<const std::uint8_t> blob);

}  // namespace ketvo_cli
