// SPDX-License-Identifier: Apache-2.0
// The probe of the host's OpenSSL: quiet when OpenSSL works, and a failure
// (or a crash, which the checker's child process reports) once a library has
// called OPENSSL_cleanup behind the host's back.
#include "host_openssl_check.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using conform::host_openssl_failure;

// How a child that ran |body| and wrote its text to the pipe ended.
struct ChildEnd {
  bool exited = false;  // with status 0, after |body| returned
  std::string how;      // otherwise: "signal 11", "exit status 66"
  std::string text;
};

// in_child runs |body| in a child process; with |quiet| the child's
// standard error goes nowhere (a sanitizer's report of the crash it expects).
ChildEnd in_child(std::string (*body)(), bool quiet = false) {
  int report[2];
  if (pipe(report) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
    }
    const std::string text = body();
    [[maybe_unused]] const ssize_t n = write(report[1], text.data(), text.size());
    _exit(0);
  }
  close(report[1]);
  ChildEnd end;
  char chunk[256];
  for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) {
    end.text.append(chunk, static_cast<std::size_t>(n));
  }
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  end.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFSIGNALED(status)) end.how = "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && !end.exited)
    end.how = "exit status " + std::to_string(WEXITSTATUS(status));
  return end;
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
  const ChildEnd end = in_child([] {
    EVP_set_default_properties(nullptr, "provider=ketvo-no-such-provider");
    return host_openssl_failure();
  });
  ASSERT_TRUE(end.exited) << end.how;
  EXPECT_EQ(end.text.rfind("the EVP SHA-256 digest of \"abc\" failed: EVP_DigestInit_ex returned 0 "
                           "(OpenSSL error 0x",
                           0),
            0u)
      << end.text;
}

TEST(HostOpenssl, OpensslCleanedUpBehindTheHostIsCaught) {
  if (RUNNING_ON_VALGRIND) {
    GTEST_SKIP() << "valgrind counts the crash this test provokes in its child (OpenSSL reading "
                    "the locks its cleanup freed) as an invalid read";
  }
  const ChildEnd end = in_child(
      [] {
        EXPECT_EQ(host_openssl_failure(), "");
        OPENSSL_cleanup();
        return host_openssl_failure();
      },
      true);
  // Either answer is the checker's finding: a failure in words, or a crash
  // that the group's parent reports (a sanitizer's runtime may end the
  // process with an exit status of its own instead of the signal).
  if (end.exited) {
    EXPECT_NE(end.text, "");
  } else {
    EXPECT_NE(end.how, "");
  }
  RecordProperty("after_cleanup", end.exited ? end.text : end.how);
}

}  // namespace
