// SPDX-License-Identifier: Apache-2.0
// The CPUID words that the library's choices of code depend on, and each
// choice as a pure function of them, so that a test can hold the choices
// against words made up by hand: a CPU with one feature of a pair, or a bit
// next to the right one.
#pragma once

#include <cstdint>

namespace ketvo {

struct CpuidWords {
  std::uint32_t max_leaf = 0;   // leaf 0, EAX: the highest leaf there is
  std::uint32_t leaf1_ecx = 0;  // leaf 1, ECX
  std::uint32_t leaf7_ebx = 0;  // leaf 7, subleaf 0, EBX; 0 where max_leaf is below 7
};

// read_cpuid returns this CPU's words, or all zeros where there is no CPUID.
CpuidWords read_cpuid() noexcept;

// has_mulx_adx says whether the words show BMI2 (leaf 7 EBX bit 8) and ADX
// (bit 19), the field's mulx, adcx and adox. Both use only general
// registers, so no check of the OS is needed.
bool has_mulx_adx(const CpuidWords& words) noexcept;

// has_sha_extensions says whether the words show SSSE3 (leaf 1 ECX bit 9),
// SSE4.1 (bit 19) and SHA (leaf 7 EBX bit 29), which the SHA-256 lanes use.
// They use only the XMM registers, which every x86-64 system saves.
bool has_sha_extensions(const CpuidWords& words) noexcept;

}  // namespace ketvo
