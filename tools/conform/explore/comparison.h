// SPDX-License-Identifier: Apache-2.0
// Comparison: one comparison the candidate made, as the search's mutator
// uses it: two numbers of a width, or two strings of bytes, one side of
// which may be a constant of the candidate's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "bytes.h"

namespace conform::explore {

struct Comparison {
  bool bytes = false;     // memcmp and its kin; else two numbers
  std::size_t width = 0;  // of the numbers, or how many bytes were compared
  bool constant = false;  // |b| (|b_bytes|) is the candidate's own constant
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  Bytes a_bytes;
  Bytes b_bytes;
  std::uint64_t input = 0;  // the serial number of the input that made it
};

// ComparisonSource hands the mutator a comparison that the candidate made
// lately, or nullopt when it knows none.
using ComparisonSource = std::function<std::optional<Comparison>(Rng& rng)>;

}  // namespace conform::explore
