// SPDX-License-Identifier: Apache-2.0
#include "isolated_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

namespace conform {
namespace {

constexpr std::size_t kSlotSize = 64;
// Shared with the parent: the name of the candidate call in progress.
char* g_call_slot = nullptr;

std::string signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGKILL:
      return "SIGKILL";
    case SIGTERM:
      return "SIGTERM";
    case SIGTRAP:
      return "SIGTRAP";
    default:
      return "signal " + std::to_string(sig);
  }
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void run_child(int fd, const std::function<GroupResult()>& body) {
  GroupResult result;
  try {
    result = body();
  } catch (const std::exception& e) {
    result.state = GroupState::kFailed;
    result.failures = 1;
    result.first_failure = std::string("internal error of the tool: ") + e.what();
  }
  write_all(fd, serialize(result));
  close(fd);
  // _exit: no exit handlers of the candidate, no flushing of buffers
  // inherited from the parent.
  _exit(0);
}

// Reads the child's answer until it closes the pipe or the deadline passes;
// false on a timeout.
bool read_answer(int fd, int timeout_seconds, std::string& answer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready < 0;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
}

GroupResult failed(int number, const std::string& name, const std::string& why) {
  GroupResult r;
  r.number = number;
  r.name = name;
  r.state = GroupState::kFailed;
  r.failures = 1;
  r.first_failure = why;
  return r;
}

}  // namespace

void mark_candidate_call(std::string_view fn) {
  if (g_call_slot == nullptr) return;
  const std::size_t n = std::min(fn.size(), kSlotSize - 1);
  std::memcpy(g_call_slot, fn.data(), n);
  g_call_slot[n] = '\0';
}

GroupResult run_isolated(int number, const std::string& name,
                         const std::function<GroupResult()>& body, int timeout_seconds) {
  void* shared =
      mmap(nullptr, kSlotSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return failed(number, name, "cannot map memory for the group");
  char* slot = static_cast<char*>(shared);
  std::memset(slot, 0, kSlotSize);
  int fds[2];
  if (pipe(fds) != 0) {
    munmap(shared, kSlotSize);
    return failed(number, name, "cannot create a pipe for the group");
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    munmap(shared, kSlotSize);
    return failed(number, name, "cannot start a process for the group");
  }
  if (pid == 0) {
    close(fds[0]);
    // Whatever the candidate prints goes to standard error, so that standard
    // output holds the report alone.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    g_call_slot = slot;
    run_child(fds[1], body);
  }
  close(fds[1]);
  std::string answer;
  const bool answered = read_answer(fds[0], timeout_seconds, answer);
  if (!answered) kill(pid, SIGKILL);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string where = slot[0] != '\0' ? std::string(slot, strnlen(slot, kSlotSize)) : name;
  munmap(shared, kSlotSize);

  if (!answered) {
    return failed(number, name, where + ": no answer in " + std::to_string(timeout_seconds) + " s");
  }
  if (WIFSIGNALED(status)) {
    return failed(number, name, where + ": killed by " + signal_name(WTERMSIG(status)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return failed(number, name,
                  where + ": the group's process exited with status " +
                      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  }
  std::optional<GroupResult> result = deserialize(answer);
  if (!result) return failed(number, name, where + ": the group's process gave no result");
  result->number = number;
  result->name = name;
  return *result;
}

}  // namespace conform
