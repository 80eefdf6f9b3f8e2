// SPDX-License-Identifier: Apache-2.0
// KETVO_EXPECTS(condition) states what a function relies on of its operands,
// at the top of the function, where a reader looks for it. The condition is
// checked in builds that define KETVO_IBBE_CHECK_CONTRACTS (the test suite's
// trees) and in builds without NDEBUG; a release build compiles it out, so it
// costs the shipped library nothing. A broken contract is a fault of the
// library itself, never of its input: the check prints where it failed and
// aborts.
#pragma once

#if defined(KETVO_IBBE_CHECK_CONTRACTS) || !defined(NDEBUG)

#include <cstdio>
#include <cstdlib>

namespace ketvo {

[[noreturn]] inline void contract_failed(const char* condition, const char* file,
                                         int line) noexcept {
  std::fprintf(stderr, "%s:%d: contract broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace ketvo

#define KETVO_EXPECTS(condition) \
  ((condition) ? static_cast<void>(0) : ::ketvo::contract_failed(#condition, __FILE__, __LINE__))
#define KETVO_CONTRACTS_CHECKED 1

#else

#define KETVO_EXPECTS(condition) static_cast<void>(0)
#define KETVO_CONTRACTS_CHECKED 0

#endif
