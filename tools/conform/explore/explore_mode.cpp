// SPDX-License-Identifier: Apache-2.0
#include "explore_mode.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "cli.h"
#include "isolated_replay.h"
#include "options.h"
#include "reproducer.h"
#include "run_groups.h"

namespace conform::explore {
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

void begin_report(RunReport& report, const Settings& s) {
  report.candidate = s.candidate;
  report.reference = s.reference;
  report.seed_hex = s.seed_hex;
  report.tool_version = KETVO_CONFORM_TOOL_VERSION;
  start_report(report);
  std::printf("ketvo-ibbe-conform: candidate %s\n  reference %s, seed %s\n", s.candidate.c_str(),
              s.reference.c_str(), s.seed_hex.c_str());
}

int run_replay(const Settings& s, const ProviderLibrary& reference, RunReport& report) {
  const std::optional<std::string> text = read_text(s.replay);
  if (!text) return refuse("--replay: cannot read " + s.replay);
  std::string error;
  const std::optional<Sequence> sequence = parse_calls(*text, error);
  if (!sequence) return refuse("--replay " + s.replay + ": " + error);
  Target target{s.candidate, &reference.api(), Level::kContract, s.timeout};
  std::string declared;
  if (!read_level(target, s.exact, declared, error)) return refuse(error);
  begin_report(report, s);
  const auto begin = Clock::now();
  std::string kind;
  GroupResult r = replay_isolated(*sequence, target, kind);
  r.seconds = since(begin);
  std::printf("%s\n", group_line(r).c_str());
  report.groups.push_back(r);
  std::printf("%s\n", verdict_line(report).c_str());
  std::fflush(stdout);
  return passed(report) ? 0 : 1;
}

int explore_or_replay(const Options& o, const ProviderLibrary& reference, OutputFiles& files) {
  Settings s;
  s.candidate = o.candidate;
  s.reference = o.reference;
  s.exact = o.exact;
  s.timeout = o.timeout;
  s.seconds = static_cast<double>(o.explore);
  s.corpus = o.corpus;
  s.jobs = o.jobs;
  s.seed = *from_hex(o.seed_hex);
  s.seed_hex = o.seed_hex;
  s.replay = o.replay;
  RunReport report;
  const int status =
      o.explore > 0 ? run_explore(s, reference, report) : run_replay(s, reference, report);
  if (status == ketvo_cli::kExitUsage) return status;
  return write_reports(files, report) ? status : ketvo_cli::kExitUsage;
}

}  // namespace conform::explore
