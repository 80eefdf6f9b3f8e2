// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe-conform: checks a backend of the family against this library,
// the reference. See `ketvo-ibbe-conform --help`. Exit status: 0 every group
// passed, 1 some group failed, 2 a usage error or a candidate (or reference)
// that cannot be loaded at all.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conform/groups.h"
#include "conform/heap_count.h"
#include "conform/isolated_run.h"
#include "conform/random_cases.h"
#include "conform/report.h"
#include "conform/speed.h"
#include "conform/vectors_writer.h"

namespace {

using conform::GroupResult;
using conform::GroupState;

constexpr int kExitPass = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;

constexpr const char kUsage[] = R"(usage: ketvo-ibbe-conform [options] CANDIDATE.so
       ketvo-ibbe-conform --write-vectors FILE [options]

Checks a backend of the family ibbe_delerablee_bls12_381_mcl_v1 against this
library, the reference. Both are loaded by path with dlopen(RTLD_NOW |
RTLD_LOCAL); each group of checks runs in a process of its own with a time
limit, so a crash or a hang fails that group only.

Groups 1 to 8 are the contract every backend owes a host: loading, frame,
size queries, refusals, determinism, round trips, threads, self-test. Group 9,
exact agreement (every byte, status and message), runs when the candidate
declares the reference's header and user key semantics, or with --exact.

Options:
  --reference PATH      the reference library (default: the one installed
                        beside this tool, or the one of its build tree)
  --exact               run group 9 whatever the candidate declares
  --vectors FILE        known-answer file for group 9 (default: the project's
                        tests/vectors/ibbe_kat.json where it is found)
  --seed HEX            picks the generated cases (default: a fixed seed)
  --max-size N          adds a round trip over a context of N labels
  --threads T           threads sharing one handle in group 7 (default: twice
                        the processors, 8 to 64)
  --random N            N more seeded random cases of every call, compared
                        with the reference call by call
  --random-case I       with --random: run only case I (a replay)
  --timeout SECONDS     the fixed part of each group's time limit (default
                        10); every candidate call a group begins adds 4
                        times what its work takes at the candidate's speed,
                        measured at the start of the run
  --json FILE           write the whole report as JSON
  --junit FILE          write the report as JUnit XML, one test case a group
  --write-vectors FILE  write every case of a run with the reference's answer
                        as JSON (tests/vectors/FORMAT.md); needs no candidate
  --help                this text

Exit status: 0 every group passed, 1 a group failed, 2 usage error or a
library that cannot be loaded.
)";

struct Options {
  std::string candidate;
  std::string reference;
  std::string vectors;
  bool vectors_given = false;
  bool exact = false;
  std::string seed_hex = "6b6574766f2d696262652d636f6e666f726d";
  std::uint32_t max_size = 0;
  unsigned threads = 0;  // 0: more threads than processors
  std::uint64_t random = 0;
  std::optional<std::uint64_t> random_case;
  int timeout = 10;
  std::string json;
  std::string junit;
  std::string write_vectors;
};

int usage(const std::string& message) {
  std::fprintf(stderr, "ketvo-ibbe-conform: %s\n(see ketvo-ibbe-conform --help)\n",
               message.c_str());
  return kExitUsage;
}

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

// parse_options returns the exit status of a usage error, or -1 to go on.
int parse_options(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      has_value = true;
    }
    auto take = [&](std::string& out) {
      if (!has_value) {
        if (i + 1 >= argc) return false;
        value = argv[++i];
      }
      out = value;
      return true;
    };
    auto number = [&](std::uint64_t limit, std::uint64_t& out) {
      std::string text;
      return take(text) && parse_number(text, limit, out);
    };
    std::uint64_t n = 0;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitPass;
    } else if (arg == "--exact" && !has_value) {
      o.exact = true;
    } else if (arg == "--reference") {
      if (!take(o.reference)) return usage("--reference needs a PATH");
    } else if (arg == "--vectors") {
      if (!take(o.vectors)) return usage("--vectors needs a FILE");
      o.vectors_given = true;
    } else if (arg == "--seed") {
      if (!take(o.seed_hex) || o.seed_hex.empty() || !conform::from_hex(o.seed_hex)) {
        return usage("--seed needs an even number of hex digits");
      }
    } else if (arg == "--max-size") {
      if (!number(4294967295u, n) || n == 0) return usage("--max-size needs a count of 1 or more");
      o.max_size = static_cast<std::uint32_t>(n);
    } else if (arg == "--threads") {
      if (!number(256, n) || n == 0) return usage("--threads needs a count from 1 to 256");
      o.threads = static_cast<unsigned>(n);
    } else if (arg == "--random") {
      if (!number(UINT64_MAX, n)) return usage("--random needs a count");
      o.random = n;
    } else if (arg == "--random-case") {
      if (!number(UINT64_MAX, n)) return usage("--random-case needs a case number");
      o.random_case = n;
    } else if (arg == "--timeout") {
      if (!number(3600, n) || n == 0) return usage("--timeout needs 1 to 3600 seconds");
      o.timeout = static_cast<int>(n);
    } else if (arg == "--json") {
      if (!take(o.json)) return usage("--json needs a FILE");
    } else if (arg == "--junit") {
      if (!take(o.junit)) return usage("--junit needs a FILE");
    } else if (arg == "--write-vectors") {
      if (!take(o.write_vectors)) return usage("--write-vectors needs a FILE");
    } else if (arg.rfind("-", 0) == 0 && arg != "-") {
      return usage("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() > 1) return usage("one candidate library at a time");
  if (positional.empty() && o.write_vectors.empty()) return usage("no candidate library given");
  if (!positional.empty()) o.candidate = positional[0];
  if (o.random_case && *o.random_case >= o.random) {
    return usage("--random-case needs --random larger than the case number");
  }
  return -1;
}

std::filesystem::path tool_directory() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

// The reference beside an installed tool comes first: an installed copy
// must check against the installed library, even while a build tree exists.
std::string default_reference() {
  const std::filesystem::path installed =
      tool_directory() / KETVO_CONFORM_BIN_TO_LIB / KETVO_CONFORM_LIBRARY_NAME;
  if (is_file(installed)) return installed.lexically_normal().string();
  if (is_file(KETVO_CONFORM_BUILD_LIBRARY)) return KETVO_CONFORM_BUILD_LIBRARY;
  return "";
}

std::string default_vectors() {
  const std::filesystem::path installed = tool_directory() / KETVO_CONFORM_BIN_TO_VECTORS;
  if (is_file(installed)) return installed.lexically_normal().string();
  if (is_file(KETVO_CONFORM_SOURCE_VECTORS)) return KETVO_CONFORM_SOURCE_VECTORS;
  if (is_file("tests/vectors/ibbe_kat.json")) return "tests/vectors/ibbe_kat.json";
  return "";
}

// shown: a path under the current directory is shown relative to it, so
// that a report made in a checkout reads "build/...".
std::string shown(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(path);
  if (!p.is_absolute()) return path;
  const std::filesystem::path rel = p.lexically_relative(std::filesystem::current_path(ec));
  if (ec || rel.empty() || *rel.begin() == "..") return path;
  return rel.string();
}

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

class Run {
 public:
  Run(const Options& options, const conform::ProviderLibrary& reference)
      : options_(options), reference_(reference) {
    config_.seed = *conform::from_hex(options.seed_hex);
    config_.max_size = options.max_size;
    config_.threads = options.threads;
    config_.vectors_path = options.vectors_given ? options.vectors : shown(default_vectors());
  }

  int execute() {
    report_.candidate = options_.candidate;
    report_.reference = shown(reference_.path());
    report_.seed_hex = options_.seed_hex;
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
    return conform::passed(report_) ? kExitPass : kExitFail;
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
    if (progress_.on())
      show = [&](const conform::GroupProgress& p) { progress_.show_work(head, p); };
    return conform::run_isolated(number, name, body, options_.timeout, show);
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

  bool write_reports() const {
    bool written = true;
    if (!options_.json.empty()) written &= conform::write_json(options_.json, report_);
    if (!options_.junit.empty()) written &= conform::write_junit(options_.junit, report_);
    return written;
  }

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
                                  ? "no known-answer file found"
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
  conform::GroupConfig config_;
  conform::RunReport report_;
  Progress progress_;
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything loads OpenSSL: its allocator is counted from the start.
  conform::heap::start();
  Options options;
  const int status = parse_options(argc, argv, options);
  if (status >= 0) return status;
  if (options.reference.empty()) options.reference = default_reference();
  if (options.reference.empty()) {
    return usage("no reference library found beside the tool; give --reference PATH");
  }
  std::string error;
  const auto reference = conform::ProviderLibrary::open(options.reference, error);
  if (!reference) return usage("cannot load the reference " + options.reference + ": " + error);
  if (!reference->missing().empty()) {
    return usage("the reference " + options.reference + " lacks " + reference->missing().front());
  }
  if (!options.write_vectors.empty()) {
    conform::GroupConfig config;
    config.seed = *conform::from_hex(options.seed_hex);
    config.max_size = options.max_size;
    config.vectors_path = options.vectors_given ? options.vectors : default_vectors();
    if (!conform::write_vectors(options.write_vectors, reference->api(), config)) return kExitUsage;
    if (options.candidate.empty()) return kExitPass;
  }
  Run run(options, *reference);
  return run.execute();
}
