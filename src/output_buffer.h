// SPDX-License-Identifier: Apache-2.0
// The size-query convention shared by every operation with output buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ketvo {

// settle_output_size applies the convention to one buffer whose result needs
// |required| bytes. Returns 1 (size reported) when |out| is null, -1 when the
// capacity in |*out_len| is short (no message is written), and 0 when the
// caller may go on; in the first two cases |*out_len| is set to |required|.
constexpr std::int32_t kContinue = 0;

inline std::int32_t settle_output_size(const void* out, std::size_t* out_len,
                                       std::size_t required) noexcept {
  if (out == nullptr) {
    *out_len = required;
    return 1;
  }
  if (*out_len < required) {
    *out_len = required;
    return -1;
  }
  return kContinue;
}

}  // namespace ketvo
