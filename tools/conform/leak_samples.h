// SPDX-License-Identifier: Apache-2.0
// The calls the leak check repeats: for each operation, the smallest
// candidate call that left blocks on the candidate's heap when it returned.
#pragma once

#include <vector>

#include "call.h"
#include "call_scope.h"
#include "provider_library.h"
#include "provider_op.h"

namespace conform {

// LeakSample: a creation stands for new and free; the self-test's sample has
// no call of its own.
struct LeakSample {
  bool made = false;
  Call call;
};

// keep_sample records |call| as |op|'s sample when the candidate's call that
// |scope| brackets left blocks behind, unless a smaller call of the same
// operation did. Threads may keep samples at once.
void keep_sample(const ProviderApi& api, const CallScope& scope, Op op, const Call& call);

// leak_samples: every operation's sample so far; reset by clear_leak_samples.
std::vector<LeakSample> leak_samples();
void clear_leak_samples();

}  // namespace conform
