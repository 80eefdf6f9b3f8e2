// SPDX-License-Identifier: Apache-2.0
#include "forked_answer.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace conform {

ForkedAnswer ask_forked(const std::function<std::string()>& question, int wait_ms) {
  ForkedAnswer answer;
  int fds[2];
  if (pipe(fds) != 0) return answer;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The group's handlers would report this process's crash as the group's.
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) signal(sig, SIG_DFL);
    const std::string text = question();
    [[maybe_unused]] const ssize_t n = write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  answer.forked = pid > 0;
  bool in_time = pid > 0;
  char chunk[512];
  pollfd p{fds[0], POLLIN, 0};
  while (in_time) {
    const int ready = poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) in_time = false;
    const ssize_t n = in_time ? read(fds[0], chunk, sizeof chunk) : 0;
    if (n <= 0) break;
    answer.text.append(chunk, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (pid < 0) return answer;
  if (!in_time) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  answer.answered = in_time && !WIFSIGNALED(status);
  if (in_time && WIFSIGNALED(status)) answer.signal = WTERMSIG(status);
  if (!answer.answered) answer.text.clear();
  return answer;
}

std::string describe_ending(const ForkedAnswer& answer, int wait_ms) {
  if (answer.answered || !answer.forked) return "";
  if (answer.signal != 0) {
    const char* name = sigabbrev_np(answer.signal);
    return name != nullptr ? std::string("killed by SIG") + name
                           : "killed by signal " + std::to_string(answer.signal);
  }
  return "no answer within " + std::to_string(wait_ms / 1000) + " s";
}

}  // namespace conform
