// SPDX-License-Identifier: Apache-2.0
// thread_bench's measurement: one kind of work on K threads at once, each
// pinned to its own CPU, for a fixed time; a thread counts the calls it ends
// and times them from the common start. The one-thread rate is taken on each
// of the K CPUs in turn (the same total time), so that both sides of a
// scaling run on the same cores. Scaling is the mean rate per thread at K
// threads over the mean one-thread rate: 1.00 is linear. A window in which
// another task took a thread's CPU is run again.
#pragma once

#include <span>
#include <vector>

#include "thread_work.h"

namespace bench {

void pin_to(int cpu);
// The CPUs this process may run on, in order.
std::vector<int> allowed_cpus();

// What the reruns of disturbed windows came to: |retries| extra runs,
// |disturbed| windows still disturbed after the last try, and the times the
// threads blocked.
struct Tally {
  int retries = 0;
  int disturbed = 0;
  long voluntary = 0;
};

// One kind's figures: the mean one-thread rate over the CPUs and the mean
// rate per thread with all of them at once.
struct Sample {
  double one = 0;
  double many = 0;
  double scaling() const { return many / one; }
};

Sample measure(std::span<const int> cpus, const SharedWork& shared, Kind kind, Operation op,
               double seconds, Tally* tally);

struct Range {
  double median, low, high;
};
Range range_of(const std::vector<double>& v);

}  // namespace bench
