// SPDX-License-Identifier: Apache-2.0
// The register-only control of the thread-scaling runs: a dependent chain of
// shifts and exclusive ors that touches no memory, so that its slowdown with
// k threads is what the machine (other jobs, shared cores, frequency) takes
// from each thread, whatever the work.
#pragma once

#include <cstdint>

namespace bench {

inline constexpr int kRegisterChainSteps = 40000;

inline std::uint64_t register_chain(std::uint64_t x) {
  for (int i = 0; i < kRegisterChainSteps; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  return x;
}

}  // namespace bench
