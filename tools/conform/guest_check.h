// SPDX-License-Identifier: Apache-2.0
// The candidate as a guest in the host's process, checked in every group's
// process. Before the candidate's first call and after the group's calls
// (every handle freed), a Snapshot of what a library can change there
// (guest_state.h): what changed fails the group, with the first call after
// which a Fingerprint (guest_fingerprint.h), read after every candidate
// call on the group's main thread, showed it. Descriptors and threads that
// the candidate opened once and keeps (a pool) are noted and allowed; to
// tell them from ones that grow with the calls or the handles, the calls
// after which their number rose are made again, each round on handles of
// its own, and what still grows over the last rounds fails. Last, after the
// candidate's last free, the host's OpenSSL must still give a digest and a
// random draw.
//
// Under a sanitizer the runtime's own threads and signal handlers are the
// host's: they are there before the baseline (the watch starts and joins
// one thread first, so that a runtime that starts its helper with the first
// thread has done so).
#pragma once

#include <functional>

#include "call.h"
#include "group_result.h"
#include "provider_library.h"
#include "provider_op.h"

namespace conform {

// as_guest runs |body|, the group's checks on |candidate|, between the two
// ends of the watch, and adds what the watch found to its result: one case
// for the host's state and one for its OpenSSL.
GroupResult as_guest(const ProviderApi& candidate, const std::function<GroupResult()>& body);

// after_candidate_call: a candidate call of |op| (|call| when it is one of
// the call layer's, else null) has returned on the calling thread. CallScope
// reports every one, outside the call's heap scope; only the watched thread's
// are read.
void after_candidate_call(Op op, const Call* call);

}  // namespace conform
