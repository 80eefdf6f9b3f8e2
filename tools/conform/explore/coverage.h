// SPDX-License-Identifier: Apache-2.0
// Whether a candidate was built for coverage (clang -fsanitize=fuzzer-no-link):
// its dynamic symbols then ask for the hooks of SanitizerCoverage's counters,
// which this tool exports from libFuzzer's runtime.
#pragma once

#include <string>

namespace conform::explore {

enum class Coverage { kCounters, kNone, kUnreadable };

// coverage_of reads the ELF file at |path|; |error| says why for kUnreadable.
Coverage coverage_of(const std::string& path, std::string& error);

// kCoverageHowTo: the line a backend author adds, for the refusal.
inline constexpr char kCoverageHowTo[] =
    "build it with clang and -fsanitize=fuzzer-no-link (for example CFLAGS=\"-g -O1 "
    "-fsanitize=fuzzer-no-link\", or in CMake target_compile_options(my_backend PRIVATE "
    "-fsanitize=fuzzer-no-link)); no link option is needed";

}  // namespace conform::explore
