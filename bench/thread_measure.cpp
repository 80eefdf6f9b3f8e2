// SPDX-License-Identifier: Apache-2.0
#include "thread_measure.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// A thread's clocks: wall time, its own CPU time, and its context switches,
// involuntary (another task took its CPU) and voluntary (it blocked).
struct ThreadClock {
  Clock::time_point wall;
  double cpu_seconds;
  long involuntary;
  long voluntary;
};

ThreadClock read_thread_clock() {
  timespec cpu{};
  rusage usage{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) != 0 || getrusage(RUSAGE_THREAD, &usage) != 0) {
    die("cannot read a thread's clocks");
  }
  return {Clock::now(), static_cast<double>(cpu.tv_sec) + 1e-9 * static_cast<double>(cpu.tv_nsec),
          usage.ru_nivcsw, usage.ru_nvcsw};
}

// Each on its own cache line: the threads write their own only.
struct alignas(64) ThreadResult {
  std::uint64_t units = 0;
  double seconds = 0;
  double off_cpu_seconds = 0;
  long involuntary = 0;
  long voluntary = 0;
  bool ok = true;
};
struct alignas(64) Flag {
  std::atomic<int> value{0};
};

// One window of work on a set of CPUs: each thread's rate in calls per
// second, whether another task took a thread's CPU for more than
// kDisturbedShare of the window, and the times the threads blocked.
struct Window {
  std::vector<double> rates;
  bool disturbed = false;
  long voluntary = 0;
};
constexpr double kDisturbedShare = 0.01;

// Runs the work of |kind| for |op| on every CPU of |cpus| at once for
// |seconds|.
Window run_window(std::span<const int> cpus, const SharedWork& shared, Kind kind, Operation op,
                  double seconds) {
  std::vector<ThreadResult> results(cpus.size());
  Flag ready, go, stop;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    threads.emplace_back([&, i] {
      pin_to(cpus[i]);
      SharedWork::ThreadWork t = shared.make(kind, op);
      bool ok = t.work->unit();  // first touches, outside the time
      ready.value.fetch_add(1);
      while (go.value.load(std::memory_order_acquire) == 0) __builtin_ia32_pause();
      const ThreadClock start = read_thread_clock();
      std::uint64_t units = 0;
      while (ok && stop.value.load(std::memory_order_relaxed) == 0) {
        ok = t.work->unit();
        ++units;
      }
      const ThreadClock end = read_thread_clock();
      const double wall = seconds_between(start.wall, end.wall);
      results[i] = {units,
                    wall,
                    wall - (end.cpu_seconds - start.cpu_seconds),
                    end.involuntary - start.involuntary,
                    end.voluntary - start.voluntary,
                    ok};
    });
  }
  while (ready.value.load() != static_cast<int>(cpus.size())) std::this_thread::yield();
  go.value.store(1, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.value.store(1);
  for (std::thread& t : threads) t.join();
  Window window;
  for (const ThreadResult& r : results) {
    if (!r.ok) die("a call failed or gave a wrong result");
    window.rates.push_back(static_cast<double>(r.units) / r.seconds);
    window.disturbed |= r.involuntary > 0 && r.off_cpu_seconds > kDisturbedShare * r.seconds;
    window.voluntary += r.voluntary;
  }
  return window;
}

// A window run again while another task disturbs it, up to kMaxTries times
// in all.
constexpr int kMaxTries = 5;

std::vector<double> undisturbed_rates(std::span<const int> cpus, const SharedWork& shared,
                                      Kind kind, Operation op, double seconds, Tally* tally) {
  for (int attempt = 1;; ++attempt) {
    Window w = run_window(cpus, shared, kind, op, seconds);
    tally->voluntary += w.voluntary;
    if (!w.disturbed) return std::move(w.rates);
    if (attempt == kMaxTries) {
      ++tally->disturbed;
      return std::move(w.rates);
    }
    ++tally->retries;
  }
}

double mean(std::span<const double> values) {
  double sum = 0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

void pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) die("cannot pin a thread");
}

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) die("cannot read the CPU set");
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

Sample measure(std::span<const int> cpus, const SharedWork& shared, Kind kind, Operation op,
               double seconds, Tally* tally) {
  std::vector<double> one;
  const double one_seconds = seconds / static_cast<double>(cpus.size());
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    one.push_back(undisturbed_rates(cpus.subspan(i, 1), shared, kind, op, one_seconds, tally)[0]);
  }
  const std::vector<double> many = undisturbed_rates(cpus, shared, kind, op, seconds, tally);
  return {mean(one), mean(many)};
}

Range range_of(const std::vector<double>& v) {
  return {median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

}  // namespace bench
