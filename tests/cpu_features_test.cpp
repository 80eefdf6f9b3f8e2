// SPDX-License-Identifier: Apache-2.0
// The choices of code as functions of the CPUID words, on words made up by
// hand: each feature of a pair without the other, the bit beside the right
// one, a CPU whose highest leaf stops short of leaf 7. Then the words read on
// this CPU against the feature flags the kernel lists in /proc/cpuinfo, and
// the field's choice of product against them.
#include "cpu_features.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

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

// The flags of the first processor in /proc/cpuinfo, or none where there is
// no such file.
std::set<std::string> kernel_flags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string flag; words >> flag;) flags.insert(flag);
    return flags;
  }
  return {};
}

// The kernel reads the same words on its own and names the features it
// finds; the words read here must show those features and no others.
TEST(CpuFeatures, WordsReadHereShowTheKernelsFlags) {
  const std::set<std::string> flags = kernel_flags();
  if (flags.empty()) GTEST_SKIP() << "no flags in /proc/cpuinfo";
  const auto has = [&](const char* flag) { return flags.count(flag) != 0; };
  const CpuidWords words = ketvo::read_cpuid();
  EXPECT_EQ(ketvo::has_mulx_adx(words), has("bmi2") && has("adx"));
  EXPECT_EQ(ketvo::has_sha_extensions(words), has("sha_ni") && has("ssse3") && has("sse4_1"));
}

// The field takes mulx exactly where the kernel lists BMI2 and ADX and the
// build has not left it out; the portable path runs everywhere; a path that
// cannot run is refused and changes nothing.
TEST(CpuFeatures, FieldPathFollowsTheCpu) {
  const std::set<std::string> flags = kernel_flags();
  if (flags.empty()) GTEST_SKIP() << "no flags in /proc/cpuinfo";
#if defined(KETVO_IBBE_FIELD_PORTABLE_ONLY) || !defined(__x86_64__)
  const bool mulx = false;
#else
  const bool mulx = flags.count("bmi2") != 0 && flags.count("adx") != 0;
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
