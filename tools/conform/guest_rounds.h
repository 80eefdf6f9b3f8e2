// SPDX-License-Identifier: Apache-2.0
// The rounds that tell descriptors and threads a candidate opened once (a
// pool) from ones that grow with its calls or its handles: the calls after
// which their number rose are made again, each round on handles of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "call.h"
#include "provider_library.h"
#include "provider_op.h"

namespace conform {

// Riser: the first call of an operation after which the candidate held more
// descriptors or threads than before it. The self-test's and the calls made
// outside the call layer (a free, say) have no Call to make again: a round
// then makes one call of each operation as well.
struct Riser {
  Op op;
  std::optional<Call> call;
};

// repeat_round makes every riser's call once more on |api|, each handle
// made for the round and freed at its end.
void repeat_round(const ProviderApi& api, const std::vector<Riser>& risers);
// repeated_text says what a round makes: "new, encapsulate_seeded".
std::string repeated_text(const std::vector<Riser>& risers);

}  // namespace conform
