// SPDX-License-Identifier: Apache-2.0
#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ketvo_test {
namespace {

[[noreturn]] void report_and_wait(bool (*body)(), int report) {
  // A child whose parent dies (a run cut short) must not live on.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const char verdict = body() ? 'y' : 'n';
  // A verdict that cannot be written reads as a failure in the parent.
  [[maybe_unused]] const ssize_t written = write(report, &verdict, 1);
  for (;;) pause();
}

}  // namespace

ChildEnd run_in_child(bool (*body)(), std::chrono::milliseconds deadline) {
  int report[2];
  if (pipe(report) != 0) return ChildEnd::kFailed;
  const pid_t child = fork();
  if (child == 0) report_and_wait(body, report[1]);
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    return ChildEnd::kFailed;
  }
  pollfd ready{report[0], POLLIN, 0};
  char verdict = 0;
  const bool answered =
      poll(&ready, 1, static_cast<int>(deadline.count())) == 1 && read(report[0], &verdict, 1) == 1;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(report[0]);
  if (!answered) return ChildEnd::kHung;
  return verdict == 'y' ? ChildEnd::kPassed : ChildEnd::kFailed;
}

}  // namespace ketvo_test
