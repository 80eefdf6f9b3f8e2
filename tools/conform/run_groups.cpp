// SPDX-License-Identifier: Apache-2.0
#include "run_groups.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "cli.h"
#include "group_table.h"
#include "guest_check.h"
#include "isolated_run.h"
#include "progress.h"
#include "report.h"
#include "speed.h"

namespace conform {
namespace {

constexpr int kExitFail = 1;

// Run goes down the table of groups: each group that the run has and whose
// needs are met runs in a process of its own, the others are skipped.
class Run {
 public:
  Run(const Options& options, const ProviderLibrary& reference, OutputFiles& files)
      : options_(options),
        reference_(reference),
        files_(files),
        lines_(files.to_standard_output() ? stderr : stdout),
        config_(group_config(options)),
        random_{config_.seed, options.seed_hex, options.random, options.random_case, false} {
    state_.exact_option = options.exact;
    state_.random_count = options.random;
    state_.vectors = options.vectors;
  }

  int execute() {
    report_.candidate = options_.candidate;
    report_.reference = options_.reference;
    report_.seed_hex = options_.seed_hex;
    report_.tool_version = KETVO_CONFORM_TOOL_VERSION;
    start_report(report_);
    std::fprintf(lines_, "ketvo-ibbe-conform: candidate %s\n  reference %s, seed %s\n",
                 options_.candidate.c_str(), report_.reference.c_str(), options_.seed_hex.c_str());
    bool timed = false;
    for (const GroupRow& row : group_rows()) {
      if (!in_run(row, state_)) continue;
      GroupResult result = run_group(row);
      if (row.learn != nullptr) row.learn(result, state_);
      if (state_.unloadable) return end_unloadable(std::move(result));
      // The first group has loaded the candidate: time it before the
      // groups that are allowed time for their work.
      if (!timed) time_candidate();
      timed = true;
      add(std::move(result));
    }
    progress_.clear();
    std::fprintf(lines_, "%s\n", verdict_line(report_).c_str());
    std::fflush(lines_);
    if (!write_reports()) return ketvo_cli::kExitUsage;
    return passed(report_) ? ketvo_cli::kExitOk : kExitFail;
  }

 private:
  GroupResult run_group(const GroupRow& row) {
    const std::string unmet = unmet_need(row, state_);
    if (!unmet.empty()) return skipped(row, unmet);
    const Level level = level_of(row, state_);
    GroupConfig config = config_;
    config.exact_level_follows = exact_level_follows(row, state_);
    config.self_test_passed = state_.self_test_passed;
    const auto run = [&] {
      return isolated(row.number, row.name, progress_head(row), [&] {
        return with_candidate(options_.candidate, [&](const ProviderLibrary& c) {
          return as_guest(c.api(), [&] {
            return row.body(GroupContext{c, reference_.api(), level, config, random_});
          });
        });
      });
    };
    GroupResult r = run();
    if (worth_timing_again(r)) r = run_again_after_timing(run);
    with_lead(row, state_, r);
    return r;
  }

  // worth_timing_again: a group that ran out of time where much of its limit
  // was the allowance for its work at the speed measured at the start. The
  // machine may have slowed down since (other work), and a slow backend is
  // not a faulty one; a hang whose limit is mostly the fixed part is not
  // waited for twice.
  bool worth_timing_again(const GroupResult& r) const {
    return r.out_of_time && speeds_ && r.work_allowance_seconds >= 0.25 * options_.timeout;
  }

  // run_again_after_timing times the candidate again and runs the group once
  // more, with every cost at the slower of the two measurements; only a
  // second time-out fails it.
  GroupResult run_again_after_timing(const std::function<GroupResult()>& run) {
    const std::optional<MeasuredSpeeds> now = measure_speeds();
    if (!now) return run();
    speeds_ = slower_of(*speeds_, *now);
    set_speed(*speeds_);
    GroupResult r = run();
    const std::string again =
        "ran out of time at the speed measured at the start; run again after timing the "
        "candidate again (" +
        describe_speed(speeds_->candidate) + ")";
    r.note = r.note.empty() ? again : again + "; " + r.note;
    return r;
  }

  // end_unloadable: a candidate that cannot be loaded ends the run; the
  // reports still say why, so that CI shows the failure.
  int end_unloadable(GroupResult loading) {
    report_.unloadable = true;
    add(std::move(loading));
    std::fprintf(lines_, "verdict: the candidate cannot be loaded\n");
    write_reports();
    return ketvo_cli::kExitUsage;
  }

  GroupResult isolated(int number, const std::string& name, const std::string& head,
                       const std::function<GroupResult()>& body) {
    progress_.show(head);
    ProgressFn show;
    if (progress_.on()) {
      show = [&](const GroupProgress& p) { progress_.show_work(head, p); };
    }
    const auto start = std::chrono::steady_clock::now();
    GroupResult r = run_isolated(number, name, body, options_.timeout, show);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
  }

  // time_candidate times both libraries at the start of the run, in a
  // process of its own, so that each group's limit can grow with its work.
  void time_candidate() {
    std::string failure;
    speeds_ = measure_speeds(&failure);
    if (speeds_) {
      set_speed(*speeds_);
      report_.candidate_speed = describe_speed(speeds_->candidate);
      report_.growth_exponent = growth_exponent(speeds_->candidate);
    } else {
      // Without the candidate's speed each group has the fixed part of its
      // limit and the checker's own share per call; the groups themselves
      // report what went wrong.
      report_.candidate_speed = "not measured (" + failure + ")";
    }
    std::fprintf(lines_, "  candidate speed: %s\n", report_.candidate_speed.c_str());
    std::fflush(lines_);
  }

  // measure_speeds times both libraries in a process of its own; nothing,
  // with why in |failure| when given, if the timing did not finish.
  std::optional<MeasuredSpeeds> measure_speeds(std::string* failure = nullptr) {
    const GroupResult timing = isolated(0, "speed", "timing the candidate", [&] {
      return with_candidate(options_.candidate, [&](const ProviderLibrary& c) {
        GroupResult r;
        r.speeds = MeasuredSpeeds{measure_speed(c.api()), measure_speed(reference_.api())};
        return r;
      });
    });
    progress_.clear();
    if (timing.state == GroupState::kPassed && timing.speeds) return timing.speeds;
    if (failure != nullptr) {
      *failure = timing.first_failure.empty() ? "no answer" : timing.first_failure;
    }
    return std::nullopt;
  }

  bool write_reports() { return conform::write_reports(files_, report_); }

  void add(GroupResult result) {
    progress_.clear();
    std::fprintf(lines_, "%s\n", group_line(result).c_str());
    std::fflush(lines_);
    report_.groups.push_back(std::move(result));
  }

  const Options& options_;
  const ProviderLibrary& reference_;
  OutputFiles& files_;
  // Where the run's lines go: standard output, unless a report does.
  std::FILE* const lines_;
  const GroupConfig config_;
  const RandomConfig random_;
  RunState state_;
  // The candidate's and the reference's speed, once timed.
  std::optional<MeasuredSpeeds> speeds_;
  RunReport report_;
  Progress progress_;
};

}  // namespace

bool write_reports(OutputFiles& files, const RunReport& report) {
  bool written = true;
  std::string error;
  for (auto [file, text] : {std::pair{&files.json, &json_report}, {&files.junit, &junit_report}}) {
    if (!file->is_open()) continue;
    if (!file->replace(text(report), error)) {
      note(error);
      written = false;
    }
  }
  return written;
}

GroupConfig group_config(const Options& o) {
  GroupConfig config;
  config.seed = *ketvo_cli::from_hex(o.seed_hex);
  config.max_size = o.max_size;
  config.threads = o.threads;
  config.longest_boundary_label = o.longest_label;
  config.vectors_path = o.vectors;
  return config;
}

int run_groups(const Options& options, const ProviderLibrary& reference, OutputFiles& files) {
  Run run(options, reference, files);
  return run.execute();
}

}  // namespace conform
