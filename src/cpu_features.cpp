// SPDX-License-Identifier: Apache-2.0
#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ketvo {
namespace {

constexpr std::uint32_t kFeatureLeaf = 7;

constexpr bool has_bit(std::uint32_t word, unsigned bit) noexcept {
  return (word & (std::uint32_t{1} << bit)) != 0;
}

}  // namespace

CpuidWords read_cpuid() noexcept {
  CpuidWords words;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  words.max_leaf = __get_cpuid_max(0, nullptr);
  if (words.max_leaf >= 1) {
    __cpuid(1, eax, ebx, ecx, edx);
    words.leaf1_ecx = ecx;
  }
  if (words.max_leaf >= kFeatureLeaf) {
    __cpuid_count(kFeatureLeaf, 0, eax, ebx, ecx, edx);
    words.leaf7_ebx = ebx;
  }
#endif
  return words;
}

bool has_mulx_adx(const CpuidWords& words) noexcept {
  return words.max_leaf >= kFeatureLeaf && has_bit(words.leaf7_ebx, 8) &&
         has_bit(words.leaf7_ebx, 19);
}

bool has_sha_extensions(const CpuidWords& words) noexcept {
  return words.max_leaf >= kFeatureLeaf && has_bit(words.leaf1_ecx, 9) &&
         has_bit(words.leaf1_ecx, 19) && has_bit(words.leaf7_ebx, 29);
}

}  // namespace ketvo
