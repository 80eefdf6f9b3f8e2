// SPDX-License-Identifier: Apache-2.0
#include "supervisor.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <new>
#include <set>

namespace conform::explore {
namespace {

using Clock = std::chrono::steady_clock;

// A search that is still running this long after its time gets no more.
constexpr double kGraceSeconds = 10;
// The exit status of a search whose candidate did not load.
constexpr int kNotLoaded = 3;
// The lines of a search's output kept to say why it stopped.
constexpr std::size_t kTailLines = 12;
// The names libFuzzer gives the inputs it keeps of a crash, a hang and a
// process out of memory.
constexpr const char* kArtifactKinds[] = {"crash-", "timeout-", "oom-"};

struct Child {
  pid_t pid = -1;
  int out = -1;
  unsigned restarts = 0;
  std::string partial;
  std::size_t coverage = 0;
  std::deque<std::string> tail;
};

class Supervisor {
 public:
  explicit Supervisor(const Jobs& jobs) : jobs_(jobs), children_(jobs.count) {
    deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(jobs.plan.seconds));
    void* shared = mmap(nullptr, sizeof(SearchShared) * jobs.count, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED) {
      shared_ = static_cast<SearchShared*>(shared);
      for (unsigned j = 0; j < jobs.count; ++j) new (&shared_[j]) SearchShared();
    }
  }
  ~Supervisor() {
    if (shared_ != nullptr) munmap(shared_, sizeof(SearchShared) * jobs_.count);
  }
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  SearchSummary run() {
    if (shared_ == nullptr) {
      summary_.error = "cannot map memory for the searches";
      return summary_;
    }
    for (unsigned j = 0; j < jobs_.count; ++j) spawn(j);
    while (watch()) show_progress();
    clear_progress();
    for (unsigned j = 0; j < jobs_.count; ++j) {
      summary_.executions += shared_[j].executions.load();
      summary_.coverage = std::max(summary_.coverage, children_[j].coverage);
    }
    summary_.seconds = elapsed();
    return summary_;
  }

 private:
  double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  double seconds_left() const {
    return std::chrono::duration<double>(deadline_ - Clock::now()).count();
  }

  std::string prefix(unsigned j) const {
    return jobs_.work + "/artifacts/" + std::to_string(j) + "-" +
           std::to_string(children_[j].restarts) + "-";
  }

  // spawn starts job |j| for the time that is left; false when none is.
  bool spawn(unsigned j) {
    const double left = seconds_left();
    if (left < 1) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    Child& c = children_[j];
    if (pid == 0) {
      close(fds[0]);
      for (const Child& other : children_) {
        if (other.out >= 0) close(other.out);
      }
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[1]);
      SearchPlan plan = jobs_.plan;
      // Each job, and each start of it again, searches from a seed of its own.
      plan.seed = jobs_.plan.seed + j + jobs_.count * c.restarts;
      plan.shared_corpus = jobs_.count > 1;
      plan.seconds = static_cast<int>(std::ceil(left));
      plan.artifact_prefix = prefix(j);
      plan.shared = &shared_[j];
      plan.avoid.assign(avoid_.begin(), avoid_.end());
      run_search(plan);
    }
    close(fds[1]);
    c.pid = pid;
    c.out = fds[0];
    return true;
  }

  // watch reads what the searches say for a moment; false once all ended.
  bool watch() {
    std::vector<pollfd> fds;
    std::vector<unsigned> which;
    for (unsigned j = 0; j < jobs_.count; ++j) {
      if (children_[j].out < 0) continue;
      fds.push_back(pollfd{children_[j].out, POLLIN, 0});
      which.push_back(j);
    }
    if (fds.empty()) return false;
    if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        take_output(which[i], std::string(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        ended(which[i]);
      }
    }
    if (seconds_left() < -(jobs_.plan.timeout + kGraceSeconds)) {
      for (const Child& c : children_) {
        if (c.pid > 0) kill(c.pid, SIGKILL);
      }
    }
    return true;
  }

  void take_output(unsigned j, const std::string& text) {
    Child& c = children_[j];
    c.partial += text;
    for (std::size_t end; (end = c.partial.find('\n')) != std::string::npos;) {
      const std::string line = c.partial.substr(0, end);
      c.partial.erase(0, end + 1);
      take_line(c, line);
    }
  }

  void take_line(Child& c, const std::string& line) {
    if (line.rfind(kFindingMark, 0) == 0) {
      const std::string rest = line.substr(std::size(kFindingMark) - 1);
      const std::size_t tab = rest.find('\t');
      summary_.findings.push_back(RawFinding{
          rest.substr(0, tab), tab == std::string::npos ? "" : rest.substr(tab + 1), elapsed()});
      return;
    }
    // libFuzzer's status lines: "#4096 pulse cov: 120 ft: 310 corp: ..."
    const std::size_t cov = line.find(" cov: ");
    if (cov != std::string::npos) c.coverage = std::strtoull(line.c_str() + cov + 6, nullptr, 10);
    if (!line.empty()) c.tail.push_back(line);
    if (c.tail.size() > kTailLines) c.tail.pop_front();
  }

  // ended collects what a search left behind and starts it again while time
  // is left.
  void ended(unsigned j) {
    Child& c = children_[j];
    close(c.out);
    c.out = -1;
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    c.pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNotLoaded) {
      summary_.error = c.tail.empty() ? "the candidate did not load" : c.tail.back();
      return;
    }
    keep_artifacts(j);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    ++c.restarts;
    spawn(j);
  }

  // keep_artifacts hands on what a search left of a crash, a hang or a lack
  // of memory, named after it and the function it interrupted, so that only
  // the first of each is replayed.
  void keep_artifacts(unsigned j) {
    const std::int32_t call = shared_[j].call_in_progress.exchange(-1);
    if (call >= 0) avoid_.insert(shared_[j].call_hash.load());
    const std::string interrupted =
        call >= 0 && call <= static_cast<std::int32_t>(Fn::kDecapsulateLabel)
            ? std::string(fn_name(static_cast<Fn>(call)))
            : kOutsideTheCandidate;
    const std::string start = std::filesystem::path(prefix(j)).filename().string();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(jobs_.work + "/artifacts", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(start, 0) != 0 || !seen_.insert(name).second) continue;
      for (const char* kind : kArtifactKinds) {
        if (name.compare(start.size(), std::strlen(kind), kind) == 0) {
          summary_.findings.push_back(
              RawFinding{entry.path().string(), std::string(kind) + interrupted, elapsed()});
        }
      }
    }
  }

  void show_progress() {
    if (!tty_) return;
    std::uint64_t executions = 0;
    std::size_t coverage = 0;
    for (unsigned j = 0; j < jobs_.count; ++j) {
      executions += shared_[j].executions.load(std::memory_order_relaxed);
      coverage = std::max(coverage, children_[j].coverage);
    }
    const double seconds = elapsed();
    std::fprintf(stderr,
                 "\r\033[Kexploring: %.0f s left, %llu executions (%.0f/s), coverage %zu, %zu "
                 "finding%s",
                 std::max(0.0, seconds_left()), static_cast<unsigned long long>(executions),
                 seconds > 0 ? static_cast<double>(executions) / seconds : 0.0, coverage,
                 summary_.findings.size(), summary_.findings.size() == 1 ? "" : "s");
  }

  void clear_progress() const {
    if (tty_) std::fprintf(stderr, "\r\033[K");
  }

  const Jobs& jobs_;
  std::vector<Child> children_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point deadline_;
  SearchShared* shared_ = nullptr;
  std::set<std::string> seen_;
  std::set<std::uint64_t> avoid_;  // the calls that crashed or hung
  SearchSummary summary_;
  bool tty_ = isatty(STDERR_FILENO) == 1;
};

}  // namespace

SearchSummary run_jobs(const Jobs& jobs) { return Supervisor(jobs).run(); }

}  // namespace conform::explore
