// SPDX-License-Identifier: Apache-2.0
// The main() of the tests that see every heap block: the failing heap must be
// OpenSSL's allocator before OpenSSL allocates anything.
#include <gtest/gtest.h>

#include <cstdio>

#include "failing_heap.h"

int main(int argc, char** argv) {
  // Before anything else: OpenSSL refuses the allocator once it has allocated.
  if (!ketvo_test::install_failing_heap()) {
    std::fprintf(stderr, "failing heap not installed: OpenSSL allocated before main()\n");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
