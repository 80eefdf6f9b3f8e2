// SPDX-License-Identifier: Apache-2.0
#include "options.h"

#include <climits>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.h"

namespace conform {
namespace {

constexpr std::string_view kProgram = "ketvo-ibbe-conform";
constexpr char kDefaultSeed[] = "6b6574766f2d696262652d636f6e666f726d";

constexpr ketvo_cli::Option kOptions[] = {
    {"--reference", true},     {"--exact", false},  {"--vectors", true}, {"--seed", true},
    {"--max-size", true},      {"--threads", true}, {"--random", true},  {"--random-case", true},
    {"--timeout", true},       {"--json", true},    {"--junit", true},   {"--write-vectors", true},
    {"--longest-label", true}, {"--explore", true}, {"--corpus", true},  {"--jobs", true},
    {"--replay", true}};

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
    {"--longest-label N",
     "the longest label of the round trips at SHA-256\n"
     "block boundaries, 1 to 65535 (default 65535); a\n"
     "shorter one makes a quicker run"},
    {"--timeout SECONDS",
     "the fixed part of each group's time limit\n"
     "(default 10); every candidate call a group begins\n"
     "adds 4 times what its work takes at the candidate's\n"
     "speed, measured at the start of the run"},
    {"--json FILE",
     "write the whole report as JSON (- for standard\n"
     "output, the lines then going to standard error)"},
    {"--junit FILE",
     "write the report as JUnit XML (the Apache Ant\n"
     "schema), one test case a group (- likewise)"},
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

std::string shown_path(const std::filesystem::path& p) { return p.lexically_normal().string(); }

std::string format_document() { return shown_path(ketvo_cli::data_file("FORMAT.md")); }

bool is_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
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
constexpr NumberOption kLongestLabel{"--longest-label", 1, 65535, "a length from 1 to 65535"};
constexpr NumberOption kExplore{"--explore", 1, 604800, "1 to 604800 seconds"};
constexpr NumberOption kJobs{"--jobs", 1, 64, "a count from 1 to 64"};

// number_option reads an optional counted option; false after the usage error.
bool number_option(const ketvo_cli::Args& args, const NumberOption& o,
                   std::optional<std::uint64_t>& out, int& status) {
  const std::string* text = args.value(o.name);
  if (text == nullptr) return true;
  std::uint64_t n = 0;
  if (!ketvo_cli::parse_decimal(*text, o.max, n) || n < o.min) {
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
  std::optional<std::uint64_t> max_size, threads, random, random_case, timeout, longest_label,
      explore, jobs;
  if (!number_option(args, kMaxSize, max_size, status) ||
      !number_option(args, kThreads, threads, status) ||
      !number_option(args, kRandom, random, status) ||
      !number_option(args, kRandomCase, random_case, status) ||
      !number_option(args, kTimeout, timeout, status) ||
      !number_option(args, kLongestLabel, longest_label, status) ||
      !number_option(args, kExplore, explore, status) ||
      !number_option(args, kJobs, jobs, status)) {
    return status;
  }
  o.max_size = static_cast<std::uint32_t>(max_size.value_or(0));
  o.threads = static_cast<unsigned>(threads.value_or(0));
  o.random = random.value_or(0);
  o.random_case = random_case;
  o.timeout = static_cast<int>(timeout.value_or(10));
  o.longest_label = static_cast<std::size_t>(longest_label.value_or(o.longest_label));
  o.explore = explore.value_or(0);
  o.jobs = static_cast<unsigned>(jobs.value_or(1));
  o.seed_hex = kDefaultSeed;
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
  for (const char* name : {"--write-vectors", "--random", "--random-case", "--max-size",
                           "--threads", "--vectors", "--longest-label"}) {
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
    for (const char* name :
         {"--exact", "--threads", "--timeout", "--random-case", "--longest-label"}) {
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
    for (std::size_t j = i + 1; j < std::size(outputs) && *path == "-"; ++j) {
      if (*outputs[j].second == "-") {
        return usage(std::string(name) + " - and " + outputs[j].first +
                     " - would both write standard output");
      }
    }
    if (*path == "-") continue;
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

// default_vectors is the known-answer file beside the tool (in the source
// tree for the tool of a build tree), or empty when it is not there.
std::string default_vectors() {
  const std::string path = default_vectors_place();
  return is_file(path) ? path : "";
}

}  // namespace

std::string program_name() { return std::string(kProgram); }

int usage(const std::string& message) { return ketvo_cli::usage_error(kProgram, message); }

int refuse(const std::string& message) {
  note(message);
  return ketvo_cli::kExitUsage;
}

void note(const std::string& message) { ketvo_cli::print_error(program_name() + ": " + message); }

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
      "declares the reference's header and user key semantics, or with --exact.\n"
      "Group 10, out of memory, refuses each heap allocation of every operation in\n"
      "turn, at the level the candidate declares (where the tool counts the heap).\n"
      "Every group also holds the candidate to what a guest in its host's process\n"
      "owes: descriptors, threads, signals, locale, environment, umask and working\n"
      "directory as it found them (a pool kept from the first call on is allowed),\n"
      "OpenSSL still working after its last free, its inputs left as they were and\n"
      "no byte used past an input or an output, each laid against an unmapped page.\n\n"
      "Every option is checked before any group runs: a vectors file that cannot be\n"
      "read or is missing, a report that cannot be written or options that do not\n"
      "combine end the run with status 2 at once.\n\n"
      "The layout of --write-vectors and of the known-answer file:\n  " +
      format_document() + "\n\nOptions:\n";
  text += ketvo_cli::format_help(kHelpLines);
  text +=
      "\nExit status: 0 every group passed, 1 a group failed, 2 usage error or a\n"
      "library that cannot be loaded.\n";
  ketvo_cli::print(text);
}

std::string default_reference() {
  if (ketvo_cli::runs_from_build_tree()) return KETVO_CONFORM_BUILD_LIBRARY;
  return shown_path(ketvo_cli::installed_library(KETVO_CONFORM_LIBRARY_NAME));
}

std::string default_vectors_place() { return shown_path(ketvo_cli::data_file("ibbe_kat.json")); }

int read_command_line(std::span<char* const> arguments, Options& options) {
  std::string error;
  const std::optional<ketvo_cli::Args> args = ketvo_cli::parse_args(kOptions, arguments, error);
  if (!args) return usage(error);
  if (int s = read_options(*args, options); s >= 0) return s;
  if (int s = check_combinations(*args, options); s >= 0) return s;
  if (!options.reference_given) options.reference = default_reference();
  if (!options.vectors_given) options.vectors = default_vectors();
  return check_overlaps(options);
}

}  // namespace conform
