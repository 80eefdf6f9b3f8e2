// SPDX-License-Identifier: Apache-2.0
#include "explore_mode.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "coverage.h"
#include "isolated_replay.h"
#include "mutation.h"
#include "output_file.h"
#include "program.h"
#include "reproducer.h"
#include "run_groups.h"
#include "shrink.h"
#if defined(KETVO_CONFORM_EXPLORE)
#include "supervisor.h"
#endif

namespace conform::explore {
namespace {

// Shrinking a finding stops after this many replays or after a quarter of
// the search's time, 2 to 20 seconds, whichever comes first: a hang costs a
// whole time limit per replay.
ShrinkBudget shrink_budget(double search_seconds) {
  return ShrinkBudget{400,
                      std::chrono::duration<double>(std::clamp(search_seconds / 4, 2.0, 20.0))};
}
// The summary of a search, after its findings.
constexpr int kExploreNumber = 12;
constexpr char kExploreName[] = "explore";

using Clock = std::chrono::steady_clock;

int refuse(const std::string& message) {
  std::fprintf(stderr, "ketvo-ibbe-conform: %s\n", message.c_str());
  return 2;
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void start(RunReport& report, const Settings& s) {
  report.candidate = s.candidate;
  report.reference = s.reference;
  report.seed_hex = s.seed_hex;
  report.tool_version = KETVO_CONFORM_TOOL_VERSION;
  start_report(report);
  std::printf("ketvo-ibbe-conform: candidate %s\n  reference %s, seed %s\n", s.candidate.c_str(),
              s.reference.c_str(), s.seed_hex.c_str());
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fnv1a names a finding's reproducer after its kind, so that a search that
// finds the same fault again writes the same file.
std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// TempFolder is a folder of the run's own, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ketvo-ibbe-explore-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Finding {
  GroupResult result;
  std::string reproducer;
  double seconds = 0;  // into the search when it was found
};

// write_reproducer writes the calls of |p| with the reference's answers
// into the current folder; the file's name, or "" when it cannot be written.
std::string write_reproducer(const Program& p, const std::string& kind,
                             const ProviderApi& reference, std::string& error) {
  const Sequence sequence = compile(p);
  Judge judge(Level::kExact, reference, reference);
  const std::vector<RecordedCall> answers = judge.reference_answers(sequence);
  judge.clear();
  char name[64];
  std::snprintf(name, sizeof name, "explore-%08x.json", fnv1a(kind));
  ketvo_cli::OutputFile file;
  if (!file.open(name, error) || !file.replace(reproducer_text(sequence, answers), error)) {
    return "";
  }
  return name;
}

#if defined(KETVO_CONFORM_EXPLORE)

std::uint32_t search_seed(const Bytes& seed) {
  const std::uint32_t h =
      fnv1a(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()));
  return h == 0 ? 1 : h;
}

bool write_seed_inputs(const std::string& folder, std::string& error) {
  std::size_t n = 0;
  for (const Program& p : seed_programs()) {
    const Bytes b = encode(p);
    ketvo_cli::OutputFile file;
    if (!file.open(folder + "/seed-" + std::to_string(n++), error) ||
        !file.replace(std::string(b.begin(), b.end()), error)) {
      return false;
    }
  }
  return true;
}

// findings_of replays the first input of each kind the searches kept (a
// search started again finds the same faults again), shrinks it and writes
// its reproducer.
std::vector<Finding> findings_of(const SearchSummary& summary, const Target& target,
                                 const ShrinkBudget& budget) {
  std::vector<Finding> findings;
  std::set<std::string> kinds;
  std::set<std::string> tried;
  for (const RawFinding& raw : summary.findings) {
    if (!tried.insert(raw.kind).second) continue;
    const std::optional<std::string> input = read_text(raw.path);
    if (!input) continue;
    Program p = decode(reinterpret_cast<const std::uint8_t*>(input->data()), input->size());
    std::string kind;
    if (replay_isolated(compile(p), target, kind).state != GroupState::kFailed ||
        !kinds.insert(kind).second) {
      continue;
    }
    p = shrink(
        p,
        [&](const Program& q) {
          std::string k;
          return replay_isolated(compile(q), target, k).state == GroupState::kFailed && k == kind;
        },
        budget);
    std::string shrunk_kind;
    Finding f;
    f.seconds = raw.seconds;
    f.result = replay_isolated(compile(p), target, shrunk_kind);
    std::string error;
    f.reproducer = write_reproducer(p, kind, *target.reference, error);
    if (f.reproducer.empty()) f.result.note += (f.result.note.empty() ? "" : "; ") + error;
    findings.push_back(std::move(f));
  }
  return findings;
}

#endif

}  // namespace

bool available() {
#if defined(KETVO_CONFORM_EXPLORE)
  return true;
#else
  return false;
#endif
}

int run_explore(const Settings& s, const ProviderLibrary& reference, RunReport& report) {
#if !defined(KETVO_CONFORM_EXPLORE)
  (void)s;
  (void)reference;
  (void)report;
  return refuse(
      "--explore needs libFuzzer's runtime, which this build did not find: install clang's "
      "runtime (Debian: libclang-rt-14-dev), then configure and build again");
#else
  std::string error;
  switch (coverage_of(s.candidate, error)) {
    case Coverage::kUnreadable:
      return refuse(error);
    case Coverage::kNone:
      return refuse(s.candidate +
                    " has no coverage counters, and --explore is guided by the candidate's own "
                    "branches: " +
                    kCoverageHowTo);
    case Coverage::kCounters:
      break;
  }
  const TempFolder work;
  if (work.path().empty()) return refuse("cannot create a folder for the search");
  const std::string corpus = s.corpus.empty() ? work.path() + "/corpus" : s.corpus;
  std::error_code ec;
  for (const std::string& folder :
       {corpus, work.path() + "/seeds", work.path() + "/findings", work.path() + "/artifacts"}) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return refuse("cannot create " + folder + ": " + ec.message());
  }
  if (!write_seed_inputs(work.path() + "/seeds", error)) return refuse(error);
  Target target{s.candidate, &reference.api(), Level::kContract, s.timeout};
  std::string declared;
  if (!read_level(target, s.exact, declared, error)) return refuse(error);

  start(report, s);
  const bool exact = target.level == Level::kExact;
  std::printf("  explore: %.0f s, %u job%s, %s level (the candidate declares %s), corpus %s\n",
              s.seconds, s.jobs, s.jobs == 1 ? "" : "s", exact ? "exact" : "contract",
              declared.c_str(), s.corpus.empty() ? "of this run only" : s.corpus.c_str());
  std::fflush(stdout);
  Jobs jobs;
  jobs.count = s.jobs;
  jobs.work = work.path();
  jobs.plan.level = target.level;
  jobs.plan.reference = &reference.api();
  jobs.plan.candidate = s.candidate;
  jobs.plan.corpus = corpus;
  jobs.plan.seeds = work.path() + "/seeds";
  jobs.plan.findings = work.path() + "/findings";
  jobs.plan.seed = search_seed(s.seed);
  jobs.plan.seconds = static_cast<int>(s.seconds);
  jobs.plan.timeout = s.timeout;
  const SearchSummary summary = run_jobs(jobs);
  if (!summary.error.empty() && summary.executions == 0) return refuse(summary.error);

  const std::vector<Finding> findings = findings_of(summary, target, shrink_budget(s.seconds));
  for (const Finding& f : findings) {
    std::printf("%s\n", group_line(f.result).c_str());
    if (!f.reproducer.empty()) {
      std::printf("    found after %.1f s; reproducer %s: ketvo-ibbe-conform %s --replay %s\n",
                  f.seconds, f.reproducer.c_str(), s.candidate.c_str(), f.reproducer.c_str());
    }
    GroupResult g = f.result;
    if (!f.reproducer.empty())
      g.note += (g.note.empty() ? "" : "; ") + ("reproducer " + f.reproducer);
    report.groups.push_back(std::move(g));
  }
  GroupResult whole;
  whole.number = kExploreNumber;
  whole.name = kExploreName;
  whole.cases = summary.executions;
  whole.failures = findings.size();
  whole.state = findings.empty() ? GroupState::kPassed : GroupState::kFailed;
  whole.seconds = summary.seconds;
  whole.note = std::to_string(summary.executions) + " executions in " +
               std::to_string(static_cast<long>(summary.seconds)) + " s, coverage " +
               std::to_string(summary.coverage) + " of the candidate's points";
  if (!findings.empty()) whole.first_failure = findings.front().result.first_failure;
  report.groups.push_back(whole);
  const std::string count =
      std::to_string(findings.size()) + (findings.size() == 1 ? " finding" : " findings");
  std::printf("verdict: %s (%s)\n",
              findings.empty() ? "PASS, no finding" : ("FAIL, " + count).c_str(),
              whole.note.c_str());
  std::fflush(stdout);
  return findings.empty() ? 0 : 1;
#endif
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
  start(report, s);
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
  if (status == 2) return status;
  return write_reports(files, report) ? status : 2;
}

}  // namespace conform::explore
