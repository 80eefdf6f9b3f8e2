// SPDX-License-Identifier: Apache-2.0
#include "call_scope.h"

namespace conform {

CallScope::CallScope(const ProviderApi& api, Op op, const Work& work)
    : heap_(api.role == Role::kCandidate ? heap::Owner::kCandidate : heap::Owner::kReference, op) {
  if (api.role == Role::kCandidate) {
    add_candidate_work(1, work.labels, allowance_ns(op, work));
  } else {
    reference_.emplace();
  }
}

CallScope::~CallScope() = default;

}  // namespace conform
