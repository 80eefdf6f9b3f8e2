// SPDX-License-Identifier: Apache-2.0
// Each group runs in a child process of its own with a time limit, so that a
// candidate that crashes, hangs or corrupts memory fails that group only.
//
// The child hands the parent what it does as it goes, through memory they
// share: its tally of cases, the call each of its threads is making, the
// work it has asked of the candidate and the time the reference took. So a
// group that dies still reports the cases it ran and names the call in
// progress, and its time limit grows with its work: the limit is the fixed
// part (--timeout) plus an allowance for every candidate call begun,
// measured against the time the group has spent outside the reference.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "group_result.h"

namespace conform {

// --- In a group's child; outside one, each of these does nothing. ---

// mark_candidate_call notes, for the parent, the candidate call that the
// calling thread is about to make (its operation and arguments); it names
// the culprit of a crash or a hang. An empty text marks the thread idle.
void mark_candidate_call(std::string_view call);
// mark_error_text_read: the thread reads the candidate's error text after
// the call it marked. end_candidate_call: that call has returned, so that a
// crash until the next mark is named as one after it (in the checker or the
// reference, most likely from memory the candidate damaged).
void mark_error_text_read();
void end_candidate_call();
// call_in_progress: the calling thread's marked call; empty when none (and
// outside a group's child).
std::string call_in_progress();
// use_thread_slot gives the calling thread its own slot (1, 2, ...; 0 is the
// group's main thread), so that a crash names the thread. A thread without
// a slot is one the candidate started: its crash is named as such.
void use_thread_slot(unsigned slot);
inline constexpr unsigned kMaxThreadSlots = 256;
// add_candidate_work counts calls and labels begun on the candidate, with
// the time they are allowed.
void add_candidate_work(std::uint64_t calls, std::uint64_t labels, std::uint64_t allowance_ns);
// extend_limit adds |ns| to the group's limit, for work whose cost is known
// only once it is done: the timing run extends its own limit by each call it
// has timed, so that only a call that does not return ends it.
void extend_limit(std::uint64_t ns);
// report_tally hands over the group's tally so far.
void report_tally(std::size_t cases, std::size_t failures, const std::string& first_failure);

// ReferenceTime brackets a call into the reference, whose time is never
// charged to the candidate. Calls into the reference do not overlap.
class ReferenceTime {
 public:
  ReferenceTime();
  ~ReferenceTime();
  ReferenceTime(const ReferenceTime&) = delete;
  ReferenceTime& operator=(const ReferenceTime&) = delete;
};

// --- In the parent. ---

struct GroupProgress {
  std::uint64_t calls = 0;
  std::uint64_t labels = 0;
  double charged_seconds = 0;  // time spent outside the reference so far
  double limit_seconds = 0;
};
using ProgressFn = std::function<void(const GroupProgress&)>;

// run_isolated runs |body| in a child process and returns its result. A child
// that is killed by a signal, exceeds its limit (|base_seconds| plus the
// allowance of the work it began), exits without a result or sends one that
// does not parse yields a failed result that names the call in progress and
// keeps the cases the child ran; a fault on a guarded buffer's guard page
// (guarded_memory.h) is named too: "read past the end of input 'label'". |progress|, when given, is
// called a few times a second while the child runs.
GroupResult run_isolated(int number, const std::string& name,
                         const std::function<GroupResult()>& body, int base_seconds,
                         const ProgressFn& progress = {});

}  // namespace conform
