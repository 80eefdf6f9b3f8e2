// SPDX-License-Identifier: Apache-2.0
// --write-vectors: every case of a run with the reference's answer, for
// backends that are not shared libraries of this ABI.
#pragma once

#include <string>

#include "groups.h"

namespace conform {

// write_vectors runs the cases of groups 3 to 6 and 9 on the reference and
// writes them to |path|; false (after printing why) when it cannot.
bool write_vectors(const std::string& path, const ProviderApi& reference,
                   const GroupConfig& config);

}  // namespace conform
