// SPDX-License-Identifier: Apache-2.0
// A sequence judged in a process of its own, as a group is: a crash or a hang
// of the candidate fails that run alone and names the call in progress. The
// search's findings are shrunk through such runs, and --replay prints one.
#pragma once

#include <string>

#include "group_result.h"
#include "provider_library.h"
#include "sequence.h"

namespace conform::explore {

// The group a replay reports as, in --explore and --replay alike, so that a
// replay of a finding prints the finding's own line: numbered past the
// table's groups.
int replay_number();
inline constexpr char kReplayName[] = "replay";

struct Target {
  std::string candidate;
  const ProviderApi* reference = nullptr;
  Level level = Level::kContract;
  int timeout = 10;  // the fixed part of a run's time limit, in seconds
};

// read_level loads the candidate in a process of its own and sets the
// target's level: exact when the candidate declares the reference's
// semantics or |exact| asks for it. |declared| says what it declares; false,
// with |error|, when the candidate cannot be loaded.
bool read_level(Target& target, bool exact, std::string& declared, std::string& error);

// replay_isolated judges |sequence| on the target; |kind| tells the failure
// apart from others ("" when it passed).
GroupResult replay_isolated(const Sequence& sequence, const Target& target, std::string& kind);

}  // namespace conform::explore
