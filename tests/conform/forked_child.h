// SPDX-License-Identifier: Apache-2.0
// A piece of a test run in a forked child that may crash on purpose: what
// it wrote to its report descriptor and how it ended come back to the test.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace ketvo_test {

struct ForkedEnd {
  bool exited = false;  // with status 0, after the body returned
  int signal = 0;       // the signal that ended it, or 0
  std::string how;      // unless it exited: "signal 11", "exit status 66"
  std::string report;   // what it wrote to its report descriptor
};

// in_forked_child runs |body|(report) in a child process, which then exits
// with status 0 at once (no exit handlers). With |quiet| the child's
// standard error goes nowhere: a sanitizer's report of a crash the test
// expects.
template <typename Body>
ForkedEnd in_forked_child(Body body, bool quiet = false) {
  ForkedEnd end;
  int report[2];
  if (pipe(report) != 0) {
    end.how = "no pipe";
    return end;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    if (quiet) dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
    body(report[1]);
    _exit(0);
  }
  close(report[1]);
  char chunk[256];
  for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) {
    end.report.append(chunk, static_cast<std::size_t>(n));
  }
  close(report[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    end.how = "no child";
    return end;
  }
  end.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (end.signal != 0) end.how = "signal " + std::to_string(end.signal);
  if (WIFEXITED(status) && !end.exited)
    end.how = "exit status " + std::to_string(WEXITSTATUS(status));
  return end;
}

}  // namespace ketvo_test
