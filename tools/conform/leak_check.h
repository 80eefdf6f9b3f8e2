// SPDX-License-Identifier: Apache-2.0
// The leak check at the end of a group. Once every handle is freed, the
// candidate's heap should hold nothing its calls made, but a library may
// keep what it allocates once (OpenSSL's tables, a thread's error queue) for
// good. So an operation whose blocks are still held is repeated: its
// sample call (the smallest that left blocks behind), on a fresh handle
// freed after each repetition, 8 times to settle and 16 times measured. An
// operation whose measured repetitions leave more held leaks, and by how
// much per call.
#pragma once

#include <string>
#include <vector>

#include "provider_library.h"

namespace conform {

// find_leaks returns one failure per leaking operation of |candidate|;
// nothing when the heap is not counted.
std::vector<std::string> find_leaks(const ProviderApi& candidate);

}  // namespace conform
