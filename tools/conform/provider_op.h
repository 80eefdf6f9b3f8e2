// SPDX-License-Identifier: Apache-2.0
// The operations of a provider, as the heap count, the time limits and the
// leak check name them.
#pragma once

#include <cstddef>
#include <string_view>

namespace conform {

enum class Op : unsigned char {
  kNew,
  kFree,
  kInfo,
  kPrepareContext,
  kExtractUserKey,
  kEncapsulateSeeded,
  kDecapsulateLabel,
  kSelfTest,
  kOther,  // abi_version, last_error
};
inline constexpr std::size_t kOpCount = 9;

constexpr std::string_view op_name(Op op) {
  constexpr std::string_view kNames[kOpCount] = {"new",
                                                 "free",
                                                 "info",
                                                 "prepare_context",
                                                 "extract_user_key",
                                                 "encapsulate_seeded",
                                                 "decapsulate_label",
                                                 "self_test",
                                                 "abi_version/last_error"};
  return kNames[static_cast<std::size_t>(op)];
}

}  // namespace conform
