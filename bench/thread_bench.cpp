// SPDX-License-Identifier: Apache-2.0
// thread_bench: the raw thread scaling of encapsulation and decapsulation at
// 4,096 labels, on one shared handle and one shared blob, beside a memory
// control and a SHA-256 control that do a part of each call's work without
// the library, and a register-only control (thread_work.h says what each
// does; thread_measure.h how a scaling is measured). A round measures every
// kind at one thread and at K, in an order that rotates from round to round,
// so that the machine's drift and the other jobs on it fall on every kind
// alike; the summary gives the median and the range over the rounds, and
// the library's scaling over the slower of the memory and SHA controls,
// round by round.
//
// Usage: thread_bench [--threads=K] [--rounds=N] [--seconds=S] [--labels=N]
//                     [--own-handle] [--own-blob]
// K threads (default 8) run on the first K CPUs the process may use; the
// next one, if any, takes the main thread. S seconds (default 0.4) per
// measurement. --own-handle gives every thread of the library its own handle,
// --own-blob every thread its own copy of the inputs: variants that take the
// sharing of either out.
//
// It links the library's objects rather than the shared library, so that the
// SHA control runs the library's own compression (and a variant build can
// serve the library's heap seam); the exported functions are the same code.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "thread_measure.h"
#include "thread_work.h"

namespace {

using namespace bench;

struct Settings {
  std::size_t threads = 8;
  std::size_t rounds = 10;
  double seconds = 0.4;
  Sharing sharing;
};

bool take_value(std::string_view arg, std::string_view name, std::string_view* value) {
  if (arg.substr(0, name.size()) != name) return false;
  *value = arg.substr(name.size());
  return true;
}

Settings parse_settings(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view v;
    if (take_value(arg, "--threads=", &v)) {
      s.threads = std::stoul(std::string(v));
    } else if (take_value(arg, "--rounds=", &v)) {
      s.rounds = std::stoul(std::string(v));
    } else if (take_value(arg, "--seconds=", &v)) {
      s.seconds = std::stod(std::string(v));
    } else if (take_value(arg, "--labels=", &v)) {
      s.sharing.labels = std::stoul(std::string(v));
    } else if (arg == "--own-handle") {
      s.sharing.own_handle = true;
    } else if (arg == "--own-blob") {
      s.sharing.own_blob = true;
    } else {
      std::fprintf(stderr,
                   "usage: thread_bench [--threads=K] [--rounds=N] [--seconds=S] "
                   "[--labels=N] [--own-handle] [--own-blob]\n");
      std::exit(2);
    }
  }
  if (s.threads == 0 || s.rounds == 0 || s.seconds <= 0 || s.sharing.labels < 2) {
    die("bad setting");
  }
  return s;
}

double load_average() {
  double load[1];
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// samples[op][kind][round], and each kind's reruns.
struct Results {
  std::array<std::array<std::vector<Sample>, kKinds.size()>, kOperations.size()> samples;
  std::array<std::array<Tally, kKinds.size()>, kOperations.size()> tallies;
  std::vector<double> loads;
};

void run_round(std::size_t round, std::span<const int> cpus, const SharedWork& shared,
               const Settings& settings, Results* results) {
  results->loads.push_back(load_average());
  std::printf("round %zu (load %.1f):", round + 1, results->loads.back());
  for (std::size_t o = 0; o < kOperations.size(); ++o) {
    for (std::size_t step = 0; step < kKinds.size(); ++step) {
      const std::size_t k = (step + round) % kKinds.size();
      results->samples[o][k].push_back(measure(cpus, shared, kKinds[k], kOperations[o],
                                               settings.seconds, &results->tallies[o][k]));
    }
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      std::printf(" %s %s %.3f", operation_name(kOperations[o]), kind_name(kKinds[k]),
                  results->samples[o][k].back().scaling());
    }
  }
  std::printf("\n");
  std::fflush(stdout);
}

void print_kind(std::size_t o, std::size_t k, const Results& results) {
  std::vector<double> one, many, scaling;
  for (const Sample& s : results.samples[o][k]) {
    one.push_back(1e6 / s.one);
    many.push_back(1e6 / s.many);
    scaling.push_back(s.scaling());
  }
  const Range r = range_of(scaling);
  const Tally& t = results.tallies[o][k];
  std::printf("%-12s%-9s%12.1f%12.1f%10.3f%9.3f-%.3f%9d%8d\n", operation_name(kOperations[o]),
              kind_name(kKinds[k]), range_of(one).median, range_of(many).median, r.median, r.low,
              r.high, t.retries, t.disturbed);
  if (t.voluntary != 0) std::printf("  (its threads blocked %ld times)\n", t.voluntary);
}

// The library's scaling over the slower control's, round by round.
void print_against_controls(std::size_t o, const Results& results) {
  std::vector<double> against;
  for (std::size_t round = 0; round < results.loads.size(); ++round) {
    const auto scaling = [&](Kind kind) {
      return results.samples[o][static_cast<std::size_t>(kind)][round].scaling();
    };
    const double slower = std::min(scaling(Kind::kMemory), scaling(Kind::kSha));
    against.push_back(scaling(Kind::kLibrary) / slower);
  }
  const Range a = range_of(against);
  std::printf("%-12s%-9s%24s%10.3f%9.3f-%.3f\n", operation_name(kOperations[o]), "lib/ctl", "",
              a.median, a.low, a.high);
}

void print_summary(const Results& results) {
  const Range load = range_of(results.loads);
  std::printf("\nload average %.1f (%.1f to %.1f) at the rounds' starts\n", load.median, load.low,
              load.high);
  std::printf("%-12s%-9s%12s%12s%10s%16s%9s%8s\n", "operation", "work", "us/call 1", "us/call K",
              "scaling", "range", "retried", "left");
  for (std::size_t o = 0; o < kOperations.size(); ++o) {
    for (std::size_t k = 0; k < kKinds.size(); ++k) print_kind(o, k, results);
    print_against_controls(o, results);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parse_settings(argc, argv);
  const std::vector<int> allowed = allowed_cpus();
  if (allowed.size() < settings.threads) die("fewer CPUs allowed than threads");
  const std::span<const int> cpus(allowed.data(), settings.threads);
  if (allowed.size() > settings.threads) pin_to(allowed[settings.threads]);
  const SharedWork shared(settings.sharing);

  std::printf("threads %zu on CPUs", settings.threads);
  for (const int cpu : cpus) std::printf(" %d", cpu);
  std::printf("; %zu labels; %.2f s per measurement%s%s\n", settings.sharing.labels,
              settings.seconds, settings.sharing.own_handle ? "; a handle per thread" : "",
              settings.sharing.own_blob ? "; inputs per thread" : "");
  Results results;
  for (std::size_t round = 0; round < settings.rounds; ++round) {
    run_round(round, cpus, shared, settings, &results);
  }
  print_summary(results);
  return 0;
}
