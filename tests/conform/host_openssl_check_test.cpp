// SPDX-License-Identifier: Apache-2.0
// The probe of the host's OpenSSL: quiet when OpenSSL works, and a failure
// (or a crash, which the checker's child process reports) once a library has
// called OPENSSL_cleanup behind the host's back.
#include "host_openssl_check.h"

#include "forked_child.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <string>

namespace {

using conform::host_openssl_failure;
using ketvo_test::ForkedEnd;
using ketvo_test::in_forked_child;

// write_text hands |text| to the test through the child's report.
void write_text(int report, const std::string& text) {
  [[maybe_unused]] const ssize_t n = write(report, text.data(), text.size());
}

TEST(HostOpenssl, AWorkingOpensslPassesAndKeepsTheCallersErrorQueue) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
  const unsigned long queued = ERR_peek_last_error();
  EXPECT_EQ(host_openssl_failure(), "");
  EXPECT_EQ(ERR_peek_last_error(), queued);
  EXPECT_EQ(ERR_get_error(), queued);
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST(HostOpenssl, ADigestThatCannotBeFetchedIsNamed) {
  // No provider answers this property, as none would once a library had
  // torn OpenSSL down.
  const ForkedEnd end = in_forked_child([](int report) {
    EVP_set_default_properties(nullptr, "provider=ketvo-no-such-provider");
    write_text(report, host_openssl_failure());
  });
  ASSERT_TRUE(end.exited) << end.how;
  EXPECT_EQ(
      end.report.rfind("the EVP SHA-256 digest of \"abc\" failed: EVP_DigestInit_ex returned 0 "
                       "(OpenSSL error 0x",
                       0),
      0u)
      << end.report;
}

TEST(HostOpenssl, OpensslCleanedUpBehindTheHostIsCaught) {
  if (RUNNING_ON_VALGRIND) {
    GTEST_SKIP() << "valgrind counts the crash this test provokes in its child (OpenSSL reading "
                    "the locks its cleanup freed) as an invalid read";
  }
  const ForkedEnd end = in_forked_child(
      [](int report) {
        if (!host_openssl_failure().empty()) return;
        OPENSSL_cleanup();
        write_text(report, host_openssl_failure());
      },
      true);
  // Either answer is the checker's finding: a failure in words, or a crash
  // that the group's parent reports (a sanitizer's runtime may end the
  // process with an exit status of its own instead of the signal).
  if (end.exited) {
    EXPECT_NE(end.report, "");
  } else {
    EXPECT_NE(end.how, "");
  }
  RecordProperty("after_cleanup", end.exited ? end.report : end.how);
}

}  // namespace
