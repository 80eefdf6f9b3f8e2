// SPDX-License-Identifier: Apache-2.0
// The bracket around every call into a provider: the candidate's calls are
// counted with their time allowance and their heap blocks, and reported to
// the guest check once they return; the reference's time is set aside.
#pragma once

#include <optional>

#include "call.h"
#include "heap_count.h"
#include "isolated_run.h"
#include "provider_library.h"
#include "provider_op.h"
#include "speed.h"

namespace conform {

// CallScope brackets one call into |api|. On the candidate it counts the
// call's work with its time allowance and marks the thread as inside the
// candidate for the heap count, and when the call returns tells the guest
// check (guest_check.h) which call it was: |call|, when the call layer made
// it, so that it can be made again; on the reference it sets the time
// aside.
class CallScope {
 public:
  CallScope(const ProviderApi& api, Op op, const Work& work = {}, const Call* call = nullptr);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  const heap::Scope& heap() const { return *heap_; }

 private:
  std::optional<ReferenceTime> reference_;
  std::optional<heap::Scope> heap_;
  Op op_;
  const Call* call_;
  bool candidate_;
};

}  // namespace conform
