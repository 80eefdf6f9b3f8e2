// SPDX-License-Identifier: Apache-2.0
// --explore: the searches (supervisor.h), then each kind of finding
// replayed, shrunk (shrink.h) and written as a reproducer (reproducer.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include "cli.h"
#include "coverage.h"
#include "explore_mode.h"
#include "isolated_replay.h"
#include "mutation.h"
#include "options.h"
#include "output_file.h"
#include "program.h"
#include "reproducer.h"
#include "shrink.h"
#include "supervisor.h"

namespace conform::explore {
namespace {

// A search catches a crash of the candidate in libFuzzer's signal handlers,
// which ThreadSanitizer's runtime takes over.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kUnderThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// A file a search wrote is an input of at most this many bytes.
constexpr std::size_t kMostInputBytes = 1 << 20;

// The summary of a search, after its findings, numbered after theirs.
constexpr char kExploreName[] = "explore";

// Shrinking a finding stops after this many replays or after a quarter of
// the search's time, 2 to 20 seconds, whichever comes first: a hang costs a
// whole time limit per replay.
ShrinkBudget shrink_budget(double search_seconds) {
  return ShrinkBudget{400,
                      std::chrono::duration<double>(std::clamp(search_seconds / 4, 2.0, 20.0))};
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
    std::string error;
    const std::optional<Bytes> input =
        ketvo_cli::read_all("a finding", raw.path, kMostInputBytes, error);
    if (!input) continue;
    Program p = decode(input->data(), input->size());
    std::string kind;
    if (replay_isolated(compile(p), target, kind).state != GroupState::kFailed) {
      // A search's process that died in the checker's own code, outside any
      // call of the candidate, is the checker's fault: said, not reported.
      if (raw.kind.ends_with(kOutsideTheCandidate)) {
        note(
            "a search's process died outside the candidate's calls; its input replays "
            "without a failure (" +
            raw.kind + ")");
      }
      continue;
    }
    if (!kinds.insert(kind).second) continue;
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
    f.reproducer = write_reproducer(p, kind, *target.reference, error);
    if (f.reproducer.empty()) f.result.note += (f.result.note.empty() ? "" : "; ") + error;
    findings.push_back(std::move(f));
  }
  return findings;
}

}  // namespace

int run_explore(const Settings& s, const ProviderLibrary& reference, RunReport& report) {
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
  if (kUnderThreadSanitizer) {
    return refuse(
        "--explore cannot run in a ThreadSanitizer build of this tool: ThreadSanitizer takes "
        "over the signals through which the search notes a crash of the candidate; use a build "
        "without it (--replay runs here)");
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

  begin_report(report, s);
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
  whole.number = replay_number() + 1;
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
}

}  // namespace conform::explore
