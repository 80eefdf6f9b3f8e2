// SPDX-License-Identifier: Apache-2.0
// Each group runs in a child process of its own with a time limit, so that a
// candidate that crashes, hangs or corrupts memory fails that group only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "group_result.h"

namespace conform {

// mark_candidate_call notes, for the parent, which candidate function the
// child is about to call; it names the culprit of a crash or a hang. Outside
// a group's child it does nothing.
void mark_candidate_call(std::string_view fn);

// run_isolated runs |body| in a child process and returns its result. A child
// that is killed by a signal, gives no answer within |timeout_seconds|, exits
// without a result or sends one that does not parse yields a failed result,
// "decapsulate_label: killed by SIGSEGV" for instance.
GroupResult run_isolated(int number, const std::string& name,
                         const std::function<GroupResult()>& body, int timeout_seconds);

}  // namespace conform
