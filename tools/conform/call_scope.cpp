// SPDX-License-Identifier: Apache-2.0
#include "call_scope.h"

#include "guest_check.h"

namespace conform {

CallScope::CallScope(const ProviderApi& api, Op op, const Work& work, const Call* call)
    : op_(op), call_(call), candidate_(api.role == Role::kCandidate) {
  if (candidate_) {
    add_candidate_work(1, work.labels, allowance_ns(op, work));
  } else {
    reference_.emplace();
  }
  heap_.emplace(candidate_ ? heap::Owner::kCandidate : heap::Owner::kReference, op);
}

CallScope::~CallScope() {
  // The guest check reads and keeps on the checker's own heap.
  heap_.reset();
  if (candidate_) after_candidate_call(op_, call_);
}

}  // namespace conform
