// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe-conform: checks a backend of the family against this library,
// the reference. See `ketvo-ibbe-conform --help`. Exit status: 0 every group
// passed, 1 some group failed, 2 a usage error or a candidate (or reference)
// that cannot be loaded at all.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "conform/groups.h"
#include "conform/heap_count.h"
#include "conform/isolated_run.h"
#include "conform/random_cases.h"
#include "conform/report.h"
#include "conform/speed.h"
#include "conform/vectors_writer.h"
#include "explore/explore_mode.h"
#include "kat_file.h"
#include "output_file.h"

namespace {

using conform::GroupResult;
using conform::GroupState;
using ketvo_cli::kExitOk;
using ketvo_cli::kExitUsage;

constexpr int kExitFail = 1;
constexpr std::string_view kProgram = "ketvo-ibbe-conform";
constexpr char kDefaultSeed[] = "6b6574766f2d696262652d636f6e666f726d";

constexpr ketvo_cli::Option kOptions[] = {
    {"--reference", true}, {"--exact", false},  {"--vectors", true}, {"--seed", true},
    {"--max-size", true},  {"--threads", true}, {"--random", true},  {"--random-case", true},
    {"--timeout", true},   {"--json", true},    {"--junit", true},   {"--write-vectors", true},
    {"--explore", true},   {"--corpus", true},  {"--jobs", true},    {"--replay", true}};

constexpr ketvo_cli::HelpLine kHelpLines[] = {
    {"--reference PATH",
     "the reference library (default: the one installed\n"
     "beside this tool; in the build tree, the tree's own)"},
    {"--exact", "run group 9 whatever the candidate declares"},
    {"--vectors FILE",
     "known-answer file for group 9 (default: the\n"
     "ibbe_kat.json installed with this tool)"},
    {"--seed HEX", "picks the generated cases (default: a fixed seed)"},
    {"--max-size N", "adds a round trip over a context of N labels"},
    {"--threads T",
     "threads sharing one handle in group 7 (default:\n"
     "twice the processors, 8 to 64)"},
    {"--random N",
     "N more seeded random cases of every call, compared\n"
     "with the reference call by call"},
    {"--random-case I", "with --random: run only case I (a replay)"},
    {"--timeout SECONDS",
     "the fixed part of each group's time limit\n"
     "(default 10); every candidate call a group begins\n"
     "adds 4 times what its work takes at the candidate's\n"
     "speed, measured at the start of the run"},
    {"--json FILE", "write the whole report as JSON"},
    {"--junit FILE",
     "write the report as JUnit XML (the Apache Ant\n"
     "schema), one test case a group"},
    {"--write-vectors FILE",
     "write every case of the run, --random's included,\n"
     "with the reference's answer as JSON; needs no\n"
     "candidate"},
    {"--explore SECONDS",
     "search the candidate for SECONDS, guided by its own\n"
     "coverage (build it with clang -fsanitize=fuzzer-no-link);\n"
     "each finding is written as a reproducer"},
    {"--corpus DIR", "with --explore: keep the search's corpus in DIR"},
    {"--jobs N", "with --explore: N searches side by side (default 1)"},
    {"--replay FILE",
     "make the calls of FILE (a reproducer of --explore, or\n"
     "a file of --write-vectors) and report them as a group"},
    {"--version", "the tool's version and the reference's ABI version"},
    {"--help", "this text"},
};

std::string who() { return std::string(kProgram); }

int usage(const std::string& message) { return ketvo_cli::usage_error(who(), message); }

// An operator's mistake found before any group runs: exit status 2, never
// the candidate's failure.
int refuse(const std::string& message) {
  ketvo_cli::print_error(who() + ": " + message);
  return kExitUsage;
}

void note(const std::string& message) { ketvo_cli::print_error(who() + ": " + message); }

std::string shown_path(const std::filesystem::path& p) { return p.lexically_normal().string(); }

std::string format_document() { return shown_path(ketvo_cli::data_file("FORMAT.md")); }

void print_help() {
  std::string text =
      std::string("Usage: ") + std::string(kProgram) +
      " [OPTIONS] CANDIDATE.so\n"
      "       ketvo-ibbe-conform --write-vectors FILE [OPTIONS] [CANDIDATE.so]\n"
      "       ketvo-ibbe-conform --explore SECONDS [--corpus DIR] [--jobs N] CANDIDATE.so\n"
      "       ketvo-ibbe-conform --replay FILE CANDIDATE.so\n"
      "       ketvo-ibbe-conform --version\n\n"
      "Checks a backend of the family ibbe_delerablee_bls12_381_mcl_v1 against this\n"
      "library, the reference. Both are loaded by path with dlopen(RTLD_NOW |\n"
      "RTLD_LOCAL); each group of checks runs in a process of its own with a time\n"
      "limit, so a crash or a hang fails that group only.\n\n"
      "Groups 1 to 8 are the contract every backend owes a host: loading, frame,\n"
      "size queries, refusals, determinism, round trips, threads, self-test. Group 9,\n"
      "exact agreement (every byte, status and message), runs when the candidate\n"
      "declares the reference's header and user key semantics, or with --exact.\n\n"
      "Every option is checked before any group runs: a vectors file that cannot be\n"
      "read, a report that cannot be written or options that do not combine end the\n"
      "run with status 2 at once.\n\n"
      "The layout of --write-vectors and of the known-answer file:\n  " +
      format_document() + "\n\nOptions:\n";
  text += ketvo_cli::format_help(kHelpLines);
  text +=
      "\nExit status: 0 every group passed, 1 a group failed, 2 usage error or a\n"
      "library that cannot be loaded.\n";
  ketvo_cli::print(text);
}

// ---- where the reference and the known answers are ----------------------------

// default_reference is the library this tool checks against when
// --reference is not given: beside an installed tool, the installed library;
// in the build tree, the tree's own. An installed tool never looks into a
// build tree.
std::string default_reference() {
  if (ketvo_cli::runs_from_build_tree()) return KETVO_CONFORM_BUILD_LIBRARY;
  return shown_path(ketvo_cli::installed_library(KETVO_CONFORM_LIBRARY_NAME));
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// ---- options ------------------------------------------------------------------------

struct Options {
  std::string candidate;
  std::string reference;
  bool reference_given = false;
  std::string vectors;  // the known-answer file; empty when there is none
  bool vectors_given = false;
  bool exact = false;
  std::string seed_hex = kDefaultSeed;
  std::uint32_t max_size = 0;
  unsigned threads = 0;  // 0: more threads than processors
  std::uint64_t random = 0;
  std::optional<std::uint64_t> random_case;
  int timeout = 10;
  std::string json;
  std::string junit;
  std::string write_vectors;
  std::uint64_t explore = 0;  // seconds; 0 for none
  std::string corpus;
  unsigned jobs = 1;
  std::string replay;
};

bool parse_number(const std::string& text, std::uint64_t limit, std::uint64_t& out) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// NumberOption is a counted option: its name, its bounds and what to say.
struct NumberOption {
  std::string_view name;
  std::uint64_t min;
  std::uint64_t max;
  const char* needs;
};

constexpr NumberOption kMaxSize{"--max-size", 1, 4294967295u, "a count of 1 or more"};
constexpr NumberOption kThreads{"--threads", 1, 256, "a count from 1 to 256"};
constexpr NumberOption kRandom{"--random", 0, UINT64_MAX, "a count"};
constexpr NumberOption kRandomCase{"--random-case", 0, UINT64_MAX, "a case number"};
constexpr NumberOption kTimeout{"--timeout", 1, 3600, "1 to 3600 seconds"};
constexpr NumberOption kExplore{"--explore", 1, 604800, "1 to 604800 seconds"};
constexpr NumberOption kJobs{"--jobs", 1, 64, "a count from 1 to 64"};

// number_option reads an optional counted option; false after the usage error.
bool number_option(const ketvo_cli::Args& args, const NumberOption& o,
                   std::optional<std::uint64_t>& out, int& status) {
  const std::string* text = args.value(o.name);
  if (text == nullptr) return true;
  std::uint64_t n = 0;
  if (!parse_number(*text, o.max, n) || n < o.min) {
    status = usage(std::string(o.name) + " needs " + o.needs + ", not '" + *text + "'");
    return false;
  }
  out = n;
  return true;
}

// read_options turns the arguments into Options; the exit status of a usage
// error, or -1 to go on.
int read_options(const ketvo_cli::Args& args, Options& o) {
  int status = -1;
  std::optional<std::uint64_t> max_size, threads, random, random_case, timeout, explore, jobs;
  if (!number_option(args, kMaxSize, max_size, status) ||
      !number_option(args, kThreads, threads, status) ||
      !number_option(args, kRandom, random, status) ||
      !number_option(args, kRandomCase, random_case, status) ||
      !number_option(args, kTimeout, timeout, status) ||
      !number_option(args, kExplore, explore, status) ||
      !number_option(args, kJobs, jobs, status)) {
    return status;
  }
  o.max_size = static_cast<std::uint32_t>(max_size.value_or(0));
  o.threads = static_cast<unsigned>(threads.value_or(0));
  o.random = random.value_or(0);
  o.random_case = random_case;
  o.timeout = static_cast<int>(timeout.value_or(10));
  o.explore = explore.value_or(0);
  o.jobs = static_cast<unsigned>(jobs.value_or(1));
  if (const std::string* seed = args.value("--seed")) {
    std::string problem = "it is empty";
    if (seed->empty() || !ketvo_cli::decode_hex(*seed, 0, problem)) {
      return usage("--seed needs an even number of hex digits: " + problem);
    }
    o.seed_hex = *seed;
  }
  o.exact = args.flag("--exact");
  for (auto [name, field] : {std::pair{"--json", &o.json},
                             {"--junit", &o.junit},
                             {"--write-vectors", &o.write_vectors},
                             {"--reference", &o.reference},
                             {"--vectors", &o.vectors},
                             {"--corpus", &o.corpus},
                             {"--replay", &o.replay}}) {
    const std::string* value = args.value(name);
    if (value == nullptr) continue;
    if (value->empty()) return usage(std::string(name) + " needs a path, not an empty one");
    *field = *value;
  }
  o.reference_given = !o.reference.empty();
  o.vectors_given = !o.vectors.empty();
  const std::vector<std::string>& positional = args.positional();
  if (positional.size() > 1) {
    return usage("one candidate library at a time, not " + std::to_string(positional.size()));
  }
  if (!positional.empty()) o.candidate = positional[0];
  return -1;
}

// same_file: two paths that name one file, whether it exists yet or not.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  const auto canonical = [](const std::string& p) {
    std::error_code e;
    const std::filesystem::path c = std::filesystem::weakly_canonical(p, e);
    return e ? std::filesystem::absolute(p, e).lexically_normal() : c;
  };
  return canonical(a) == canonical(b);
}

// check_explore_combinations refuses what --explore and --replay do not go
// with; the exit status, or -1.
int check_explore_combinations(const ketvo_cli::Args& args, const Options& o) {
  const bool explore = o.explore > 0;
  for (const char* name : {"--corpus", "--jobs"}) {
    if (!explore && args.value(name) != nullptr)
      return usage(std::string(name) + " needs --explore");
  }
  if (!explore && o.replay.empty()) return -1;
  const char* mode = explore ? "--explore" : "--replay";
  if (explore && !o.replay.empty()) return usage("--explore and --replay do not go together");
  if (o.candidate.empty()) return usage(std::string(mode) + " needs a CANDIDATE.so");
  for (const char* name :
       {"--write-vectors", "--random", "--random-case", "--max-size", "--threads", "--vectors"}) {
    if (args.value(name) != nullptr) {
      return usage(std::string(name) + " does not go with " + mode);
    }
  }
  return -1;
}

// check_combinations refuses options that do not go together and says which
// ones a run without a candidate does not use; the exit status, or -1.
int check_combinations(const ketvo_cli::Args& args, const Options& o) {
  if (o.candidate.empty() && o.write_vectors.empty()) {
    return usage("no candidate library given (or --write-vectors FILE)");
  }
  if (int s = check_explore_combinations(args, o); s >= 0) return s;
  if (o.random_case && *o.random_case >= o.random) {
    return usage("--random-case " + std::to_string(*o.random_case) +
                 " needs --random larger than the case number");
  }
  if (o.candidate.empty()) {
    for (auto [name, value] : {std::pair{"--json", &o.json}, {"--junit", &o.junit}}) {
      if (!value->empty()) {
        return usage(std::string(name) +
                     " reports on a candidate; --write-vectors alone checks none, so give a "
                     "CANDIDATE.so or leave " +
                     name + " out");
      }
    }
  }
  if (o.candidate.empty()) {
    std::vector<std::string> unused;
    for (const char* name : {"--exact", "--threads", "--timeout", "--random-case"}) {
      if (args.flag(name) || args.value(name) != nullptr) unused.push_back(name);
    }
    std::string names;
    for (std::size_t i = 0; i < unused.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == unused.size() ? " and " : ", ") + unused[i];
    }
    if (!unused.empty()) {
      note(names + (unused.size() == 1 ? " does" : " do") +
           " not apply to a run that only writes vectors (no candidate); ignored");
    }
  }
  return -1;
}

// check_overlaps refuses a file the run would write that is another output
// too, or a file the run reads (the candidate, the reference, the known
// answers, given or found); the exit status, or -1.
int check_overlaps(const Options& o) {
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--json", &o.json}, {"--junit", &o.junit}, {"--write-vectors", &o.write_vectors}};
  const std::pair<const char*, const std::string*> inputs[] = {
      {"the candidate", &o.candidate},
      {"the reference", &o.reference},
      {"the known-answer file", &o.vectors},
      {"the file to replay", &o.replay}};
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    const auto& [name, path] = outputs[i];
    if (path->empty()) continue;
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      if (!outputs[j].second->empty() && same_file(*path, *outputs[j].second)) {
        return usage(std::string(name) + " and " + outputs[j].first + " name the same file " +
                     *path);
      }
    }
    for (const auto& [input_name, input] : inputs) {
      if (!input->empty() && same_file(*path, *input)) {
        return usage(std::string(name) + " " + *path + " is " + input_name +
                     "; the run would overwrite it");
      }
    }
  }
  return -1;
}

// OutputFiles are the files the run writes, all opened before anything runs.
struct OutputFiles {
  ketvo_cli::OutputFile json;
  ketvo_cli::OutputFile junit;
  ketvo_cli::OutputFile vectors;

  // open opens every file that |o| names; on a refusal it removes the ones
  // it created and says why.
  bool open(const Options& o, std::string& error) {
    for (auto [path, file] :
         {std::pair{&o.write_vectors, &vectors}, {&o.json, &json}, {&o.junit, &junit}}) {
      if (path->empty() || file->open(*path, error)) continue;
      vectors.discard();
      json.discard();
      junit.discard();
      return false;
    }
    return true;
  }
};

// write_report_files writes |report| into the files opened before the run;
// false after saying why one of them could not be written.
bool write_report_files(OutputFiles& files, const conform::RunReport& report) {
  bool written = true;
  std::string error;
  for (auto [file, text] :
       {std::pair{&files.json, &conform::json_report}, {&files.junit, &conform::junit_report}}) {
    if (!file->is_open()) continue;
    if (!file->replace(text(report), error)) {
      note(error);
      written = false;
    }
  }
  return written;
}

// ---- the run ------------------------------------------------------------------------

// Progress goes to standard error, and only when that is a terminal.
class Progress {
 public:
  Progress() : on_(isatty(STDERR_FILENO) == 1) {}
  bool on() const { return on_; }
  void show(const std::string& what) {
    if (on_) std::fprintf(stderr, "\r\033[K%s", what.c_str());
  }
  // A long group's calls and time so far, against its limit.
  void show_work(const std::string& head, const conform::GroupProgress& p) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: %llu calls, %llu labels, %.1f s of %.1f s", head.c_str(),
                  static_cast<unsigned long long>(p.calls),
                  static_cast<unsigned long long>(p.labels), p.charged_seconds, p.limit_seconds);
    show(text);
  }
  void clear() {
    if (on_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  bool on_;
};

// Timed runs |body| and sets the result's wall-clock time.
GroupResult timed(const std::function<GroupResult()>& body) {
  const auto start = std::chrono::steady_clock::now();
  GroupResult r = body();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

class Run {
 public:
  Run(const Options& options, const conform::ProviderLibrary& reference, OutputFiles& files)
      : options_(options), reference_(reference), files_(files) {
    config_.seed = *ketvo_cli::from_hex(options.seed_hex);
    config_.max_size = options.max_size;
    config_.threads = options.threads;
    config_.vectors_path = options.vectors;
  }

  int execute() {
    report_.candidate = options_.candidate;
    report_.reference = options_.reference;
    report_.seed_hex = options_.seed_hex;
    report_.tool_version = KETVO_CONFORM_TOOL_VERSION;
    conform::start_report(report_);
    std::printf("ketvo-ibbe-conform: candidate %s\n  reference %s, seed %s\n",
                options_.candidate.c_str(), report_.reference.c_str(), options_.seed_hex.c_str());
    GroupResult loading = isolated(1, [&] { return load_and_check(); });
    if (!conform::heap::active()) {
      loading.note = "leaks are not counted: " + conform::heap::inactive_reason();
    }
    // A failure with no function named missing: the library did not load.
    const bool unloadable = loading.state == GroupState::kFailed && loading.missing.empty();
    if (!unloadable) measure_speed();
    add(loading);
    if (unloadable) {
      // The reports still say why, so that CI shows the failure.
      std::printf("verdict: the candidate cannot be loaded\n");
      write_reports();
      return kExitUsage;
    }
    const GroupResult frame = isolated(2, [&] {
      std::string declared;
      GroupResult r = with_candidate(conform::Level::kContract, [&](conform::Session& s) {
        conform::check_frame(s, reference_.api());
        declared = conform::declared_semantics(s.candidate());
      });
      r.note = "declares " + declared + (r.note.empty() ? "" : "; " + r.note);
      return r;
    });
    add(frame);
    config_.exact_level_follows = frame.same_semantics || options_.exact;
    add(keyed(3, [&](conform::Session& s) { conform::check_size_queries(s, config_); }));
    add(keyed(4, [&](conform::Session& s) { conform::check_refusals(s, config_); }));
    add(keyed(5, [&](conform::Session& s) { conform::check_determinism(s, config_); }));
    add(keyed(6, [&](conform::Session& s) { conform::check_round_trips(s, config_); }));
    add(keyed(7, [&](conform::Session& s) { conform::check_threads(s, config_); }));
    add(self_test());
    add(exact(frame));
    if (options_.random > 0) add(random(frame));
    progress_.clear();
    std::printf("%s\n", conform::verdict_line(report_).c_str());
    std::fflush(stdout);
    if (!write_reports()) return kExitUsage;
    return conform::passed(report_) ? kExitOk : kExitFail;
  }

 private:
  using Body = std::function<void(conform::Session&)>;

  GroupResult isolated(int number, const std::function<GroupResult()>& body) {
    const char* name = conform::kGroups[number - 1].name;
    return isolated(number, name, "[" + std::to_string(number) + "/9] " + name, body);
  }

  GroupResult isolated(int number, const std::string& name, const std::string& head,
                       const std::function<GroupResult()>& body) {
    progress_.show(head);
    conform::ProgressFn show;
    if (progress_.on()) {
      show = [&](const conform::GroupProgress& p) { progress_.show_work(head, p); };
    }
    return timed([&] { return conform::run_isolated(number, name, body, options_.timeout, show); });
  }
  // measure_speed times both libraries at the start of the run, in a process
  // of its own, so that each group's limit can grow with its work.
  void measure_speed() {
    std::string failure;
    const GroupResult timed = isolated(0, "speed", "timing the candidate", [&] {
      std::string error;
      const auto candidate =
          conform::ProviderLibrary::open(options_.candidate, error, conform::Role::kCandidate);
      GroupResult r;
      if (!candidate) return r;
      r.note = conform::speed_to_text(conform::measure_speed(candidate->api())) + "|" +
               conform::speed_to_text(conform::measure_speed(reference_.api()));
      return r;
    });
    const std::size_t bar = timed.note.find('|');
    const auto candidate = conform::speed_from_text(timed.note.substr(0, bar));
    const auto reference = bar == std::string::npos
                               ? std::nullopt
                               : conform::speed_from_text(timed.note.substr(bar + 1));
    progress_.clear();
    if (timed.state == GroupState::kPassed && candidate && reference) {
      conform::set_speed(*candidate, *reference);
      std::printf("  candidate speed: %s\n", conform::describe_speed(*candidate).c_str());
    } else {
      // Without the candidate's speed each group has the fixed part of its
      // limit and the checker's own share per call; the groups themselves
      // report what went wrong.
      std::printf("  candidate speed: not measured (%s)\n",
                  timed.first_failure.empty() ? "no answer" : timed.first_failure.c_str());
    }
    std::fflush(stdout);
  }

  // write_reports writes the files opened before the run; false after
  // saying why one of them could not be written.
  bool write_reports() { return write_report_files(files_, report_); }

  void add(GroupResult result) {
    progress_.clear();
    std::printf("%s\n", conform::group_line(result).c_str());
    std::fflush(stdout);
    report_.groups.push_back(std::move(result));
  }

  GroupResult load_and_check() {
    std::string error;
    const auto candidate =
        conform::ProviderLibrary::open(options_.candidate, error, conform::Role::kCandidate);
    if (!candidate) {
      GroupResult r;
      r.state = GroupState::kFailed;
      r.failures = 1;
      r.first_failure = "cannot load " + options_.candidate + ": " + error;
      return r;
    }
    return conform::check_loading(*candidate);
  }

  // with_candidate loads the candidate in the group's process and runs
  // |body| in a session against the reference.
  GroupResult with_candidate(conform::Level level, const Body& body) {
    std::string error;
    const auto candidate =
        conform::ProviderLibrary::open(options_.candidate, error, conform::Role::kCandidate);
    GroupResult r;
    if (!candidate) {
      r.state = GroupState::kFailed;
      r.failures = 1;
      r.first_failure = "cannot load: " + error;
      return r;
    }
    conform::Session session(level, reference_.api(), candidate->api());
    body(session);
    session.finish();
    const conform::Tally& t = session.tally();
    r.cases = t.cases;
    r.failures = t.failures;
    r.first_failure = t.first_failure;
    r.note = t.summary();
    r.state = t.failures == 0 ? GroupState::kPassed : GroupState::kFailed;
    r.same_semantics = conform::claims_reference_semantics(reference_.api(), candidate->api());
    return r;
  }

  GroupResult skipped(int number, const std::string& why) {
    GroupResult r;
    r.number = number;
    r.name = conform::kGroups[number - 1].name;
    r.state = GroupState::kSkipped;
    r.note = why;
    return r;
  }

  GroupResult keyed(int number, const Body& body) {
    if (!keyed_calls_present()) return skipped(number, "needs every function of the library");
    return isolated(number, [&] { return with_candidate(conform::Level::kContract, body); });
  }

  bool lacks(std::string_view name) const {
    const std::vector<std::string>& missing = report_.groups.front().missing;
    return std::find(missing.begin(), missing.end(), name) != missing.end();
  }

  bool keyed_calls_present() const {
    for (const char* name :
         {"ketvo_ibbe_provider_last_error", "ketvo_ibbe_provider_new", "ketvo_ibbe_provider_free",
          "ketvo_ibbe_provider_prepare_context", "ketvo_ibbe_provider_extract_user_key",
          "ketvo_ibbe_provider_encapsulate_seeded", "ketvo_ibbe_provider_decapsulate_label"}) {
      if (lacks(name)) return false;
    }
    return true;
  }

  GroupResult self_test() {
    if (lacks("ketvo_ibbe_provider_self_test")) {
      return skipped(8, "needs ketvo_ibbe_provider_self_test");
    }
    return isolated(8, [&] {
      return with_candidate(conform::Level::kContract,
                            [&](conform::Session& s) { conform::check_self_test(s); });
    });
  }

  GroupResult exact(const GroupResult& frame) {
    if (!frame.same_semantics && !options_.exact) {
      // A frame group that died has no note: the description was not read.
      const std::string declared = frame.note.empty() ? "has no readable description" : frame.note;
      return skipped(9, "the candidate " + declared + ", not the reference's semantics");
    }
    if (!keyed_calls_present()) return skipped(9, "needs every function of the library");
    GroupResult r = isolated(9, [&] {
      return with_candidate(conform::Level::kExact,
                            [&](conform::Session& s) { conform::check_exact(s, config_); });
    });
    const std::string found = config_.vectors_path.empty()
                                  ? "no known-answer file: looked for " +
                                        shown_path(ketvo_cli::data_file("ibbe_kat.json"))
                                  : "known answers from " + config_.vectors_path;
    r.note = r.note.empty() ? found : found + "; " + r.note;
    return r;
  }

  GroupResult random(const GroupResult& frame) {
    const bool exact = frame.same_semantics || options_.exact;
    GroupResult r = isolated(10, "random cases", "random cases", [&] {
      std::string error;
      const auto candidate =
          conform::ProviderLibrary::open(options_.candidate, error, conform::Role::kCandidate);
      if (!candidate || !candidate->api().has_keyed_calls()) {
        GroupResult missing;
        missing.state = GroupState::kSkipped;
        missing.note = "needs every function of the library";
        return missing;
      }
      conform::RandomConfig rc{config_.seed, options_.seed_hex, options_.random,
                               options_.random_case, exact};
      return conform::run_random_cases(reference_.api(), candidate->api(), rc);
    });
    const std::string level = exact ? "exact level" : "contract level";
    r.note = r.note.empty() ? level : level + "; " + r.note;
    return r;
  }

  const Options& options_;
  const conform::ProviderLibrary& reference_;
  OutputFiles& files_;
  conform::GroupConfig config_;
  conform::RunReport report_;
  Progress progress_;
};

// ---- before the run ---------------------------------------------------------------

std::unique_ptr<conform::ProviderLibrary> load_reference(const std::string& path,
                                                         std::string& error) {
  if (!is_file(path)) {
    error = "no reference library at " + path + "; give --reference PATH";
    return nullptr;
  }
  auto reference = conform::ProviderLibrary::open(path, error);
  if (!reference) {
    error = "cannot load the reference " + path + ": " + error;
    return nullptr;
  }
  if (!reference->missing().empty()) {
    error = "the reference " + path + " lacks " + reference->missing().front();
    return nullptr;
  }
  return reference;
}

int print_version() {
  std::string text = std::string(kProgram) + " " + KETVO_CONFORM_TOOL_VERSION +
                     "\nchecks backends of ABI version " + std::to_string(KETVO_IBBE_ABI_VERSION) +
                     " against the reference\n";
  std::string error;
  const std::string path = default_reference();
  const auto reference = load_reference(path, error);
  text += reference ? "reference: " + path + " (ABI version " +
                          std::to_string(reference->api().abi_version()) + ")\n"
                    : "reference: none; " + error + "\n";
  ketvo_cli::print(text);
  return ketvo_cli::finish_output(who());
}

// default_vectors is the known-answer file beside the tool (in the source
// tree for the tool of a build tree), or empty when it is not there.
std::string default_vectors() {
  const std::string path = shown_path(ketvo_cli::data_file("ibbe_kat.json"));
  return is_file(path) ? path : "";
}

// check_vectors reads and parses the known-answer file before any group
// runs, the one given as well as the one found.
int check_vectors(const Options& o) {
  if (o.vectors.empty()) return -1;
  std::string error;
  if (!ketvo_kat::load_kat_file(o.vectors, error)) {
    return refuse((o.vectors_given ? "--vectors: " : "the known-answer file: ") + error);
  }
  return -1;
}

// explore_or_replay runs --explore or --replay and writes the reports.
int explore_or_replay(const Options& o, const conform::ProviderLibrary& reference,
                      OutputFiles& files) {
  conform::explore::Settings s;
  s.candidate = o.candidate;
  s.reference = o.reference;
  s.exact = o.exact;
  s.timeout = o.timeout;
  s.seconds = static_cast<double>(o.explore);
  s.corpus = o.corpus;
  s.jobs = o.jobs;
  s.seed = *ketvo_cli::from_hex(o.seed_hex);
  s.seed_hex = o.seed_hex;
  s.replay = o.replay;
  conform::RunReport report;
  const int status = o.explore > 0 ? conform::explore::run_explore(s, reference, report)
                                   : conform::explore::run_replay(s, reference, report);
  if (status == kExitUsage) return status;
  return write_report_files(files, report) ? status : kExitUsage;
}

int write_vectors(const Options& o, const conform::ProviderLibrary& reference,
                  ketvo_cli::OutputFile& file) {
  conform::GroupConfig config;
  config.seed = *ketvo_cli::from_hex(o.seed_hex);
  config.max_size = o.max_size;
  config.threads = o.threads;
  config.vectors_path = o.vectors;
  const conform::RandomConfig random{config.seed, o.seed_hex, o.random, std::nullopt, true};
  std::string error;
  const std::optional<conform::VectorsFile> vectors =
      conform::vectors_file(reference.api(), config, random, error);
  if (!vectors || !file.replace(vectors->text, error)) return refuse(error);
  std::printf("ketvo-ibbe-conform: wrote %zu calls and %zu broadcasts to %s\n", vectors->calls,
              vectors->broadcasts, o.write_vectors.c_str());
  std::fflush(stdout);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything loads OpenSSL: its allocator is counted from the start.
  conform::heap::start();
  const std::span<char* const> argv_tail(argv + (argc > 0 ? 1 : 0), argc > 1 ? argc - 1 : 0);
  constexpr std::string_view kHelp[] = {"--help", "-h"};
  constexpr std::string_view kVersion[] = {"--version"};
  if (ketvo_cli::asks_for(argv_tail, kHelp)) {
    print_help();
    return ketvo_cli::finish_output(who());
  }
  if (ketvo_cli::asks_for(argv_tail, kVersion)) return print_version();
  std::string error;
  const std::optional<ketvo_cli::Args> args = ketvo_cli::parse_args(kOptions, argv_tail, error);
  if (!args) return usage(error);
  Options options;
  if (int s = read_options(*args, options); s >= 0) return s;
  if (int s = check_combinations(*args, options); s >= 0) return s;
  if (!options.reference_given) options.reference = default_reference();
  if (!options.vectors_given) options.vectors = default_vectors();
  if (int s = check_overlaps(options); s >= 0) return s;
  const auto reference = load_reference(options.reference, error);
  if (!reference) return refuse(error);
  if (int s = check_vectors(options); s >= 0) return s;
  OutputFiles files;
  if (!files.open(options, error)) return refuse(error);

  if (!options.write_vectors.empty()) {
    if (int s = write_vectors(options, *reference, files.vectors); s >= 0) return s;
    if (options.candidate.empty()) return kExitOk;
  }
  if (options.explore > 0 || !options.replay.empty()) {
    return explore_or_replay(options, *reference, files);
  }
  Run run(options, *reference, files);
  return run.execute();
}
