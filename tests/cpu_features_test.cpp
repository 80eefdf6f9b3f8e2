// SPDX-License-Identifier: Apache-2.0
// The choices of code as functions of the CPUID words, on words made up by
// hand: each feature of a pair without the other, the bit beside the right
// one, a CPU whose highest leaf stops short of leaf 7. Then the words read on
// this CPU against its features as the compiler's <cpuid.h> names them, and
// the field's choice of product against those.
#include "cpu_features.h"

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "field_paths.h"

namespace {

using ketvo::CpuidWords;

constexpr std::uint32_t bit(unsigned n) { return std::uint32_t{1} << n; }

// Leaf 1 ECX.
constexpr std::uint32_t kSsse3 = bit(9);
constexpr std::uint32_t kSse41 = bit(19);
// Leaf 7 EBX.
constexpr std::uint32_t kBmi2 = bit(8);
constexpr std::uint32_t kAdx = bit(19);
constexpr std::uint32_t kAvx512cd = bit(28);
constexpr std::uint32_t kSha = bit(29);

constexpr std::uint32_t kShaNeeds = kSsse3 | kSse41;

struct Case {
  const char* what;
  CpuidWords words;
  bool mulx_adx;
  bool sha_extensions;
};

const Case kCases[] = {
    {"no features", {7, 0, 0}, false, false},
    {"BMI2 without ADX", {7, 0, kBmi2}, false, false},
    {"ADX without BMI2", {7, 0, kAdx}, false, false},
    {"BMI2 and ADX", {7, 0, kBmi2 | kAdx}, true, false},
    {"BMI2 and ADX in a leaf 7 past the highest leaf", {6, 0, kBmi2 | kAdx}, false, false},
    {"SHA with SSSE3 and SSE4.1", {7, kShaNeeds, kSha}, false, true},
    {"AVX512CD (bit 28) in place of SHA", {7, kShaNeeds, kAvx512cd}, false, false},
    {"SHA without SSSE3", {7, kSse41, kSha}, false, false},
    {"SHA without SSE4.1", {7, kSsse3, kSha}, false, false},
    {"SSSE3 and SSE4.1 without SHA", {7, kShaNeeds, 0}, false, false},
    {"SHA in a leaf 7 past the highest leaf", {6, kShaNeeds, kSha}, false, false},
    {"every feature", {7, kShaNeeds, kBmi2 | kAdx | kSha}, true, true},
    {"every bit but the ones needed", {13, ~kShaNeeds, ~(kBmi2 | kAdx | kSha)}, false, false},
    {"every bit", {13, ~std::uint32_t{0}, ~std::uint32_t{0}}, true, true},
};

TEST(CpuFeatures, ChoicesFollowTheWords) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ketvo::has_mulx_adx(c.words), c.mulx_adx);
    EXPECT_EQ(ketvo::has_sha_extensions(c.words), c.sha_extensions);
  }
}

// What this CPU's CPUID says, read here with the compiler's named feature
// bits: the features the library's words must show. (Under valgrind, CPUID
// answers for the CPU valgrind emulates, for the test and the library alike.)
struct NamedFeatures {
  bool mulx_adx = false;
  bool sha_extensions = false;
};

NamedFeatures named_features() {
  NamedFeatures out;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return out;
  const bool ssse3_and_sse41 = (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return out;
  out.mulx_adx = (ebx & bit_BMI2) != 0 && (ebx & bit_ADX) != 0;
  out.sha_extensions = ssse3_and_sse41 && (ebx & bit_SHA) != 0;
#endif
  return out;
}

TEST(CpuFeatures, WordsReadHereShowTheNamedFeatures) {
  const NamedFeatures named = named_features();
  const CpuidWords words = ketvo::read_cpuid();
  EXPECT_EQ(ketvo::has_mulx_adx(words), named.mulx_adx);
  EXPECT_EQ(ketvo::has_sha_extensions(words), named.sha_extensions);
}

// The field takes mulx exactly where CPUID shows BMI2 and ADX and the build
// has not left it out; the portable path runs everywhere; a path that cannot
// run is refused and changes nothing.
TEST(CpuFeatures, FieldPathFollowsTheCpu) {
#if defined(KETVO_IBBE_FIELD_PORTABLE_ONLY) || !defined(__x86_64__)
  const bool mulx = false;
#else
  const bool mulx = named_features().mulx_adx;
#endif
  EXPECT_EQ(ketvo::field_path_available(ketvo::FieldPath::kMulxAdx), mulx);
  EXPECT_TRUE(ketvo::field_path_available(ketvo::FieldPath::kPortable));
  const ketvo::FieldPath preferred =
      mulx ? ketvo::FieldPath::kMulxAdx : ketvo::FieldPath::kPortable;
  EXPECT_EQ(ketvo::field_path(), preferred);
  {
    const ketvo_test::SelectedFieldPath selected(ketvo::FieldPath::kPortable);
    ASSERT_TRUE(selected.selected());
    EXPECT_EQ(ketvo::field_path(), ketvo::FieldPath::kPortable);
    if (!mulx) {
      EXPECT_EQ(ketvo::field_select_path(ketvo::FieldPath::kMulxAdx), -1);
      EXPECT_EQ(ketvo::field_path(), ketvo::FieldPath::kPortable);
    }
  }
  EXPECT_EQ(ketvo::field_path(), preferred);
}

}  // namespace
