// SPDX-License-Identifier: Apache-2.0
#include "isolated_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "guarded_memory.h"

namespace conform {
namespace {

constexpr std::size_t kCallText = 240;
constexpr std::size_t kFailureText = 8192;
constexpr std::size_t kFaultText = 200;
constexpr std::size_t kSlots = kMaxThreadSlots + 1;
// The slot of a thread that the checker did not start, and what the
// channel's crashed_slot holds for a crash in one.
constexpr unsigned kNoSlot = ~0u;
constexpr int kOtherThread = -2;

// Where a thread is with the call its slot names.
enum class Phase : std::uint8_t { kInCall, kErrorText, kReturned };

// Shared by a group's child (which writes) and the parent (which reads).
struct Channel {
  std::atomic<std::uint64_t> cases;
  std::atomic<std::uint64_t> failures;
  std::atomic<std::uint64_t> calls;
  std::atomic<std::uint64_t> labels;
  std::atomic<std::uint64_t> allowance_ns;
  std::atomic<std::uint64_t> reference_ns;       // reference calls finished
  std::atomic<std::int64_t> reference_since_ns;  // start of the one in progress; 0 for none
  // The thread that took a fatal signal: its slot, -1 for none, or
  // kOtherThread for a thread without a slot.
  std::atomic<int> crashed_slot;
  std::atomic<std::uint32_t> failure_len;  // set once the first failure is written
  std::atomic<std::uint32_t> fault_len;    // set once the fault's text is written
  char first_failure[kFailureText];
  char fault[kFaultText];  // what a fault on a guarded buffer did
  char call[kSlots][kCallText];
  std::atomic<Phase> phase[kSlots];
};

Channel* g_channel = nullptr;
// Constant-initialised, so that a signal handler may read it in any thread:
// the candidate's own threads keep kNoSlot.
thread_local unsigned t_slot = kNoSlot;

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// --- The child's fatal signals: note the thread and the fault, then die as
// before. ---

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
struct sigaction g_previous[std::size(kFatalSignals)];

// refaults: the signal comes from an instruction that runs again, and
// faults again, when the handler returns (not a SIGTRAP, which resumes after
// its instruction, nor a signal that kill or raise sent).
bool refaults(int sig, const siginfo_t* info) {
  return info != nullptr && info->si_code > 0 && sig != SIGTRAP && sig != SIGABRT;
}

void note_fault(int sig, const siginfo_t* info, const void* context) {
  if (sig != SIGSEGV && sig != SIGBUS) return;
  if (g_channel->fault_len.load() != 0) return;
  const std::size_t n = guarded::describe_fault(info, context, g_channel->fault, kFaultText);
  if (n > 0) g_channel->fault_len.store(static_cast<std::uint32_t>(n));
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  if (g_channel != nullptr) {
    g_channel->crashed_slot.store(t_slot == kNoSlot ? kOtherThread : static_cast<int>(t_slot));
    note_fault(sig, info, context);
  }
  // The previous handler (the default, or a sanitizer's) takes the signal
  // again, with the fault's own record: a faulting instruction faults again
  // once this handler returns; any other signal is raised again, and is
  // delivered when it returns.
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  }
  if (!refaults(sig, info)) raise(sig);
}

void watch_fatal_signals() {
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    sigaction(kFatalSignals[i], &action, &g_previous[i]);
  }
}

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

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

// slot_text: the call a slot names, where its thread is with it.
std::string slot_text(const Channel& c, std::size_t slot) {
  const std::string call(c.call[slot], strnlen(c.call[slot], kCallText));
  switch (c.phase[slot].load()) {
    case Phase::kInCall:
      break;
    case Phase::kErrorText:
      return "last_error() after " + call;
    case Phase::kReturned:
      return "after the candidate's " + call + " returned";
  }
  return call;
}

// in_progress names the call in progress: the crashed thread's, else the
// first thread still in a call, else the group's main thread's; a crash in
// a thread the candidate started names what the main thread was doing.
std::string in_progress(const Channel& c, const std::string& group) {
  auto threaded = [&](std::size_t slot) {
    return "thread " + std::to_string(slot - 1) + ", " + slot_text(c, slot);
  };
  const int crashed = c.crashed_slot.load();
  if (crashed > 0 && c.call[crashed][0] != '\0') return threaded(static_cast<std::size_t>(crashed));
  if (crashed == -1) {
    for (std::size_t slot = 1; slot < kSlots; ++slot) {
      if (c.call[slot][0] != '\0') return threaded(slot);
    }
  }
  const std::string main = c.call[0][0] != '\0' ? slot_text(c, 0) : "";
  if (crashed == kOtherThread) {
    return "in a thread of the candidate's own" +
           (main.empty() ? std::string(", the group's main thread idle") : ", during " + main);
  }
  return main.empty() ? group : main;
}

// fault_text: what a fault on a guarded buffer did, "" for any other end.
std::string fault_text(const Channel& c) {
  const std::uint32_t len = c.fault_len.load();
  return std::string(c.fault, std::min<std::size_t>(len, kFaultText - 1));
}

// ending: how the child ended, after what a fault did.
std::string ending(const Channel& c, const std::string& how) {
  const std::string fault = fault_text(c);
  return fault.empty() ? how : fault + " (" + how + ")";
}

struct Clock {
  std::int64_t start_ns = now_ns();
  // The time the group has had outside the reference.
  double charged_seconds(const Channel& c) const {
    const std::int64_t now = now_ns();
    const std::int64_t since = c.reference_since_ns.load();
    const std::int64_t reference =
        static_cast<std::int64_t>(c.reference_ns.load()) + (since != 0 ? now - since : 0);
    return static_cast<double>(now - start_ns - reference) / 1e9;
  }
};

double limit_seconds(const Channel& c, int base_seconds) {
  return base_seconds + static_cast<double>(c.allowance_ns.load()) / 1e9;
}

// Reads the child's answer until it closes the pipe or exceeds its limit;
// false on a time-out.
bool read_answer(int fd, const Channel& c, int base_seconds, const ProgressFn& progress,
                 std::string& answer) {
  const Clock clock;
  char chunk[4096];
  int ticks = 0;
  for (;;) {
    if (clock.charged_seconds(c) > limit_seconds(c, base_seconds)) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return true;
    if (ready > 0) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      answer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    // Progress from the first half second on, a few times a second.
    if (progress && ++ticks >= 5 && ticks % 2 == 1) {
      progress(GroupProgress{c.calls.load(), c.labels.load(), clock.charged_seconds(c),
                             limit_seconds(c, base_seconds)});
    }
  }
}

GroupResult failed(int number, const std::string& name, const std::string& why) {
  GroupResult r;
  r.number = number;
  r.name = name;
  r.state = GroupState::kFailed;
  r.cases = 1;
  r.failures = 1;
  r.first_failure = why;
  return r;
}

// died: a group whose child did not answer keeps the cases it ran; what
// ended it is one failed case more.
GroupResult died(int number, const std::string& name, const Channel& c, const std::string& why) {
  GroupResult r = failed(number, name, why);
  const std::uint64_t failures = c.failures.load();
  r.cases = c.cases.load() + 1;
  r.failures = failures + 1;
  const std::uint32_t len = c.failure_len.load();
  if (failures > 0 && len > 0) {
    r.first_failure =
        std::string(c.first_failure, std::min<std::size_t>(len, kFailureText)) + "; then " + why;
  }
  return r;
}

std::string time_out_text(const Channel& c, int base_seconds) {
  const double allowance = static_cast<double>(c.allowance_ns.load()) / 1e9;
  const std::uint64_t calls = c.calls.load();
  return "no answer within " + seconds_text(base_seconds + allowance) +
         ", the group's limit for the " + grouped(calls) +
         (calls == 1 ? " candidate call" : " candidate calls") + " and " +
         grouped(c.labels.load()) + " labels it began (" + std::to_string(base_seconds) +
         " s of --timeout, plus " + seconds_text(allowance) +
         " for that work at the candidate's measured speed); a larger --timeout raises it";
}

}  // namespace

void mark_candidate_call(std::string_view call) {
  if (g_channel == nullptr || t_slot >= kSlots) return;
  char* slot = g_channel->call[t_slot];
  const std::size_t n = std::min(call.size(), kCallText - 1);
  g_channel->phase[t_slot].store(Phase::kInCall);
  std::memcpy(slot, call.data(), n);
  slot[n] = '\0';
}

void mark_error_text_read() {
  if (g_channel != nullptr && t_slot < kSlots) g_channel->phase[t_slot].store(Phase::kErrorText);
}

void end_candidate_call() {
  if (g_channel != nullptr && t_slot < kSlots) g_channel->phase[t_slot].store(Phase::kReturned);
}

std::string call_in_progress() {
  if (g_channel == nullptr || t_slot >= kSlots) return "";
  return std::string(g_channel->call[t_slot], strnlen(g_channel->call[t_slot], kCallText));
}

void use_thread_slot(unsigned slot) { t_slot = std::min<unsigned>(slot, kSlots - 1); }

void add_candidate_work(std::uint64_t calls, std::uint64_t labels, std::uint64_t allowance_ns) {
  if (g_channel == nullptr) return;
  g_channel->calls.fetch_add(calls, std::memory_order_relaxed);
  g_channel->labels.fetch_add(labels, std::memory_order_relaxed);
  g_channel->allowance_ns.fetch_add(allowance_ns, std::memory_order_relaxed);
}

void extend_limit(std::uint64_t ns) {
  if (g_channel != nullptr) g_channel->allowance_ns.fetch_add(ns, std::memory_order_relaxed);
}

void report_tally(std::size_t cases, std::size_t failures, const std::string& first_failure) {
  if (g_channel == nullptr) return;
  if (failures > 0 && g_channel->failure_len.load() == 0) {
    const std::size_t n = std::min(first_failure.size(), kFailureText);
    std::memcpy(g_channel->first_failure, first_failure.data(), n);
    g_channel->failure_len.store(static_cast<std::uint32_t>(std::max<std::size_t>(n, 1)));
  }
  g_channel->failures.store(failures);
  g_channel->cases.store(cases);
}

ReferenceTime::ReferenceTime() {
  if (g_channel != nullptr) g_channel->reference_since_ns.store(now_ns());
}

ReferenceTime::~ReferenceTime() {
  if (g_channel == nullptr) return;
  const std::int64_t since = g_channel->reference_since_ns.exchange(0);
  if (since != 0) g_channel->reference_ns.fetch_add(static_cast<std::uint64_t>(now_ns() - since));
}

GroupResult run_isolated(int number, const std::string& name,
                         const std::function<GroupResult()>& body, int base_seconds,
                         const ProgressFn& progress) {
  void* shared =
      mmap(nullptr, sizeof(Channel), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return failed(number, name, "cannot map memory for the group");
  // Anonymous shared memory starts zeroed: every counter 0, every text empty.
  auto* channel = static_cast<Channel*>(shared);
  channel->crashed_slot.store(-1);
  int fds[2];
  if (pipe(fds) != 0) {
    munmap(shared, sizeof(Channel));
    return failed(number, name, "cannot create a pipe for the group");
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    munmap(shared, sizeof(Channel));
    return failed(number, name, "cannot start a process for the group");
  }
  if (pid == 0) {
    close(fds[0]);
    // Whatever the candidate prints goes to standard error, so that standard
    // output holds the report alone.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    g_channel = channel;
    use_thread_slot(0);
    watch_fatal_signals();
    run_child(fds[1], body);
  }
  close(fds[1]);
  std::string answer;
  const bool answered = read_answer(fds[0], *channel, base_seconds, progress, answer);
  if (!answered) kill(pid, SIGKILL);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string where = in_progress(*channel, name);
  GroupResult result;
  if (!answered) {
    result = died(number, name, *channel, where + ": " + time_out_text(*channel, base_seconds));
    result.out_of_time = true;
    result.work_allowance_seconds = static_cast<double>(channel->allowance_ns.load()) / 1e9;
  } else if (WIFSIGNALED(status)) {
    result = died(number, name, *channel,
                  where + ": " + ending(*channel, "killed by " + signal_name(WTERMSIG(status))));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // A sanitizer's runtime reports a fault and exits with a status of its own.
    result = died(
        number, name, *channel,
        where + ": " +
            ending(*channel, "the group's process exited with status " +
                                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)));
  } else if (std::optional<GroupResult> parsed = deserialize(answer)) {
    result = *parsed;
  } else {
    result = died(number, name, *channel, where + ": the group's process gave no result");
  }
  munmap(shared, sizeof(Channel));
  result.number = number;
  result.name = name;
  // A failure is a case: no report says "1 of 0 cases".
  result.cases = std::max(result.cases, result.failures);
  return result;
}

}  // namespace conform
