// SPDX-License-Identifier: Apache-2.0
// Seeded random cases of every call, compared with the reference call by
// call; the first mismatch is shrunk and printed so that it can be replayed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bytes.h"
#include "group_result.h"
#include "provider_call.h"
#include "provider_library.h"

namespace conform {

struct RandomConfig {
  Bytes seed;
  std::string seed_hex;
  std::uint64_t count = 0;
  std::optional<std::uint64_t> only_case;  // a replay of one case
  bool exact = false;
};

GroupResult run_random_cases(const ProviderApi& reference, const ProviderApi& candidate,
                             const RandomConfig& config);

// record_random_cases makes every random case of |config| on the reference
// alone, its side-made key and header filled in by the reference, and hands
// each case's number, call and answer to |record| (for --write-vectors).
void record_random_cases(
    const ProviderApi& reference, const RandomConfig& config,
    const std::function<void(std::uint64_t, const Call&, const Outcome&)>& record);

}  // namespace conform
