// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe-conform from the outside: it passes this library, refuses what
// it cannot load with exit status 2, and catches every planted fault of the
// stand-in providers in exactly the group that owns it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell_command.h"

namespace {

struct ToolRun {
  int exit_status = -1;
  std::string output;
  // Group number to "passed", "FAILED" or "skipped".
  std::map<int, std::string> groups;
};

// run_command runs a shell command and reads its output, in which a
// terminal's progress line ("\r\033[K...") is taken apart from the report.
ToolRun run_command(const std::string& command) {
  ToolRun run;
  const ketvo_test::CommandResult result = ketvo_test::run_shell(command);
  run.exit_status = result.exit_status;
  run.output = result.output;
  const std::regex line(R"(^ ?(\d+) .{16} (passed|FAILED|skipped))");
  std::istringstream lines(std::regex_replace(run.output, std::regex("\r(\033\\[K)?"), "\n"));
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (std::regex_search(text, m, line)) run.groups[std::stoi(m[1])] = m[2];
  }
  return run;
}

// Time enough for every group in a sanitized build, where the long labels of
// the round trips and of exact agreement take several seconds; a run that
// waits for a hang sets its own, shorter limit instead (an option is given
// once).
constexpr char kTimeLimit[] = "--timeout 60 ";

ToolRun run_tool(const std::string& arguments) {
  const bool own_limit = arguments.find("--timeout") != std::string::npos;
  return run_command(std::string("'") + KETVO_CONFORM_TOOL + "' " + (own_limit ? "" : kTimeLimit) +
                     arguments + " 2>&1");
}

// temp_dir is a folder of this test process's own under the test temporary
// directory: on a machine where other checkouts run the same tests at the
// same time, fixed names there would be removed and rewritten under them.
std::string temp_dir() {
  static const std::string dir = [] {
    const std::string path =
        ::testing::TempDir() + "/conform_tool_test." + std::to_string(getpid());
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string group_state(const ToolRun& run, int group) {
  const auto found = run.groups.find(group);
  return found == run.groups.end() ? "absent" : found->second;
}

// The groups of every run; the one that refuses the candidate's allocations,
// which needs the heap count; and the one of --random.
constexpr int kGroups = 10;
constexpr int kThreads = 7;
constexpr int kOutOfMemory = 10;
constexpr int kRandomCases = 11;

// heap_counted: the tool's build counts the candidate's heap (not one under
// a sanitizer), and so can refuse its allocations.
bool heap_counted(const ToolRun& run) {
  return run.output.find("leaks are not counted") == std::string::npos;
}

// passing: what a group with nothing to fail shows: "passed", or "skipped"
// for the out-of-memory group where the heap is not counted.
std::string passing(const ToolRun& run, int group) {
  return group == kOutOfMemory && !heap_counted(run) ? "skipped" : "passed";
}

std::string stand_in(const std::string& fault) {
  return std::string(KETVO_CONFORM_STAND_IN_DIR) + "/libconform_stand_in_" + fault + ".so";
}

std::string independent(const std::string& variant) {
  return std::string(KETVO_CONFORM_STAND_IN_DIR) + "/libconform_independent_" + variant + ".so";
}

// Runs about something other than a verdict on long labels (the reports, the
// random cases, the planted faults) stop the block-boundary labels at 4,160
// bytes: the thousand windows above cost most of a run, tenfold in a
// sanitized build.
constexpr char kShortLabels[] = " --longest-label 4160 ";

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitized = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitized = false;
#endif
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = kThreadSanitized || __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = kThreadSanitized;
#endif

// The sound backends and this library run the long labels in full, except
// under a sanitizer: it watches the checker's own code, which the windows
// above 4,160 bytes only repeat, and the unsanitized trees run them in full.
const char* sound_labels() { return kSanitized ? kShortLabels : " "; }

std::string reference_option() {
  return std::string("--reference '") + KETVO_IBBE_LIBRARY_PATH + "'";
}

TEST(ConformTool, PassesThisLibraryAtTheExactLevel) {
  const ToolRun run = run_tool(std::string("'") + KETVO_IBBE_LIBRARY_PATH + "'" + sound_labels());
  EXPECT_EQ(run.exit_status, 0) << run.output;
  for (int group = 1; group <= kGroups; ++group)
    EXPECT_EQ(group_state(run, group), passing(run, group)) << run.output;
  EXPECT_NE(run.output.find("verdict: PASS"), std::string::npos) << run.output;
  // Where the heap is not counted the sweep of refused allocations says that
  // it did not run, rather than pass.
  if (!heap_counted(run)) {
    EXPECT_NE(run.output.find("10 out of memory    skipped: unavailable: refusing the "
                              "candidate's allocations needs the heap count"),
              std::string::npos)
        << run.output;
  }
}

TEST(ConformTool, UnloadableCandidatesExitWithTwo) {
  const struct {
    const char* what;
    std::string arguments;
  } cases[] = {
      {"missing file", reference_option() + " /no/such/library.so"},
      {"not a library", reference_option() + " '" KETVO_CONFORM_TOOL "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = run_tool(c.arguments);
    EXPECT_EQ(run.exit_status, 2) << run.output;
    EXPECT_EQ(run.output.find("verdict: PASS"), std::string::npos) << run.output;
  }
  // A candidate that cannot be loaded still gets its reports, for CI, where
  // it is an error (nothing was checked), not a failure.
  const std::string junit = temp_dir() + "/conform_unloadable.xml";
  const ToolRun run = run_tool(reference_option() + " --junit '" + junit + "' /no/such/library.so");
  EXPECT_EQ(run.exit_status, 2) << run.output;
  EXPECT_NE(read_file(junit).find("<error message=\"cannot load /no/such/library.so"),
            std::string::npos)
      << read_file(junit);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string library() { return std::string("'") + KETVO_IBBE_LIBRARY_PATH + "'"; }

// An operator's mistake is never the candidate's failure: every option is
// checked before any group runs, the run ends with status 2 and says what is
// wrong (with the system's reason for a file), and no report is left behind.
TEST(ConformTool, OperatorMistakesExitWithTwoBeforeAnyGroupRuns) {
  const std::string dir = temp_dir() + "/conform_mistakes";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string report = dir + "/report.json";
  const std::string junit = dir + "/report.xml";
  std::ofstream(dir + "/malformed.json") << "{\"format\": \"ketvo-ibbe-kat-v1\", \"cases\": [";
  std::ofstream(dir + "/other.json") << R"({"format":"v2","family_id":"f","cases":[]})";
  const std::string kat_copy = dir + "/ibbe_kat.json";
  std::filesystem::copy_file(std::string(KETVO_IBBE_TEST_VECTORS_DIR) + "/ibbe_kat.json", kat_copy);
  const std::string ref = reference_option();
  const struct {
    const char* what;
    std::string arguments;
    std::string says;
  } cases[] = {
      {"no candidate", ref, "no candidate library given"},
      {"two candidates", ref + " a.so b.so", "one candidate library at a time, not 2"},
      {"unknown option", ref + " --frobnicate x.so", "unknown option --frobnicate"},
      {"option given twice", ref + " --threads 2 --threads 3 " + library(),
       "option --threads given twice"},
      {"missing value", ref + " " + library() + " --json", "option --json needs a value"},
      {"value for a flag", ref + " --exact=yes " + library(), "option --exact takes no value"},
      {"seed not hex", ref + " --seed xyz " + library(),
       "--seed needs an even number of hex digits: 'x' at offset 0 is not a hex digit"},
      {"seed of odd length", ref + " --seed abc " + library(), "odd length (3 digits"},
      {"empty path", ref + " --json= " + library(), "--json needs a path, not an empty one"},
      {"no labels", ref + " --max-size 0 " + library(),
       "--max-size needs a count of 1 or more, not '0'"},
      {"no threads", ref + " --threads 0 " + library(), "--threads needs a count from 1 to 256"},
      {"too many threads", ref + " --threads 257 " + library(), "not '257'"},
      {"no time", ref + " --timeout 0 " + library(), "--timeout needs 1 to 3600 seconds"},
      {"no long labels", ref + " --longest-label 0 " + library(),
       "--longest-label needs a length from 1 to 65535, not '0'"},
      {"label past the format", ref + " --longest-label 65536 " + library(), "not '65536'"},
      {"count not a number", ref + " --random ten " + library(),
       "--random needs a count, not 'ten'"},
      {"replay past the cases", ref + " --random 5 --random-case 5 " + library(),
       "--random-case 5 needs --random larger than the case number"},
      {"replay without cases", ref + " --random-case 0 " + library(),
       "--random-case 0 needs --random"},
      {"missing vectors", ref + " --vectors " + dir + "/nosuch.json " + library(),
       "--vectors: cannot open " + dir + "/nosuch.json: No such file or directory"},
      {"malformed vectors", ref + " --vectors " + dir + "/malformed.json " + library(),
       "--vectors: " + dir + "/malformed.json: parse error"},
      {"vectors of another format", ref + " --vectors " + dir + "/other.json " + library(),
       "unknown format \"v2\""},
      {"vectors a directory", ref + " --vectors " + dir + " " + library(),
       "cannot read " + dir + ": Is a directory"},
      {"report in a missing directory", ref + " --json /nonexistent/dir/x.json " + library(),
       "cannot write /nonexistent/dir/x.json: No such file or directory"},
      {"report a directory", ref + " --junit " + dir + " " + library(),
       "cannot write " + dir + ": Is a directory"},
      {"vectors in a missing directory", ref + " --write-vectors /nonexistent/dir/v.json",
       "cannot write /nonexistent/dir/v.json: No such file or directory"},
      {"both reports on standard output", ref + " --json - --junit - " + library(),
       "--json - and --junit - would both write standard output"},
      {"one file for two reports",
       ref + " --json " + report + " --junit " + report + " " + library(),
       "--json and --junit name the same file"},
      {"report over the candidate", ref + " --json " + library() + " " + library(),
       "is the candidate; the run would overwrite it"},
      {"vectors over their input", ref + " --vectors " + kat_copy + " --write-vectors " + kat_copy,
       "is the known-answer file; the run would overwrite it"},
      {"report without a candidate", ref + " --write-vectors " + dir + "/v.json --junit " + junit,
       "--junit reports on a candidate"},
      {"missing reference", "--reference /no/such/reference.so " + library(),
       "no reference library at /no/such/reference.so"},
      {"reference not a library", "--reference '" KETVO_CONFORM_TOOL "' " + library(),
       "cannot load the reference"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = run_tool(c.arguments);
    EXPECT_EQ(run.exit_status, 2) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_TRUE(run.groups.empty()) << run.output;
    EXPECT_EQ(run.output.find("ketvo-ibbe-conform: candidate"), std::string::npos) << run.output;
    // A report or vectors file that the run would have written is not there.
    for (const std::string& path : {report, junit, dir + "/v.json"}) {
      EXPECT_FALSE(exists(path)) << path;
    }
  }
  // The copy of the known answers survived the attempt to overwrite it.
  EXPECT_EQ(read_file(kat_copy),
            read_file(std::string(KETVO_IBBE_TEST_VECTORS_DIR) + "/ibbe_kat.json"));
}

// A stand-in with a planted fault, as a row of planted_faults.json names it,
// and what the tool must say about it.
struct PlantedFault {
  std::string stand_in;
  std::set<int> fails;  // the groups that must fail
  std::set<int> skips;  // the groups that must be skipped; every other passes
  std::string says;     // text the failure lines must hold
  std::string options;
  // A fault only the heap count sees: where the tool's build cannot count
  // the heap (under a sanitizer) it says so, and every group passes.
  bool heap_counted_only = false;
  std::string error;  // why the table could not be read
};

std::ostream& operator<<(std::ostream& out, const PlantedFault& f) { return out << f.stand_in; }

std::set<int> groups_of(const nlohmann::json& list) {
  std::set<int> groups;
  for (const nlohmann::json& g : list) groups.insert(g.get<int>());
  return groups;
}

// planted_faults reads every row of the table that has an expectation; a
// table that cannot be read gives one row that says why, and fails.
std::vector<PlantedFault> planted_faults() {
  std::vector<PlantedFault> faults;
  try {
    std::ifstream in(KETVO_CONFORM_PLANTED_FAULTS);
    const nlohmann::json table = nlohmann::json::parse(in);
    for (const nlohmann::json& row : table.at("stand_ins")) {
      if (!row.contains("expect")) continue;
      const nlohmann::json& e = row["expect"];
      PlantedFault f;
      f.stand_in = row.at("stand_in");
      f.fails = groups_of(e.at("fails"));
      f.skips = groups_of(e.at("skips"));
      f.says = e.at("says");
      f.options = e.value("options", "");
      f.heap_counted_only = e.value("heap_counted_only", false);
      faults.push_back(f);
    }
  } catch (const nlohmann::json::exception& e) {
    PlantedFault unread;
    unread.stand_in = "unreadable_table";
    unread.error = std::string(KETVO_CONFORM_PLANTED_FAULTS) + ": " + e.what();
    faults.assign(1, unread);
  }
  return faults;
}

class PlantedFaultTest : public ::testing::TestWithParam<PlantedFault> {};

// The planted faults' runs stop the block-boundary labels at 4,160 bytes, past
// the longest length any of them goes wrong at (4,096). A row that needs them
// gives its own --longest-label.
std::string planted_fault_options(const PlantedFault& f) {
  const bool own = f.options.find("--longest-label") != std::string::npos;
  return (own ? "" : kShortLabels) + f.options;
}

// Each planted fault fails exactly the groups that can see it.
TEST_P(PlantedFaultTest, FailsExactlyItsGroups) {
  const PlantedFault& f = GetParam();
  ASSERT_EQ(f.error, "");
  if (kThreadSanitized && f.fails.count(kThreads) == 0) {
    GTEST_SKIP() << "ThreadSanitizer watches the checker's threads, which the runs of the faults "
                    "that race and of the sound backends make; the unsanitized trees run this one";
  }
  const ToolRun run = run_tool("'" + stand_in(f.stand_in) + "' " + reference_option() + " " +
                               planted_fault_options(f));
  const bool uncounted = f.heap_counted_only && !heap_counted(run);
  std::set<int> fails = uncounted ? std::set<int>{} : f.fails;
  if (!heap_counted(run)) fails.erase(kOutOfMemory);
  EXPECT_EQ(run.exit_status, fails.empty() ? 0 : 1) << run.output;
  // Random cases are part of a run that asks for them.
  const bool random = f.options.find("--random") != std::string::npos;
  for (int group = 1; group <= kRandomCases; ++group) {
    const std::string want = fails.count(group) != 0            ? "FAILED"
                             : f.skips.count(group) != 0        ? "skipped"
                             : group == kRandomCases && !random ? "absent"
                                                                : passing(run, group);
    EXPECT_EQ(group_state(run, group), want) << "group " << group << "\n" << run.output;
  }
  if (!uncounted) {
    EXPECT_NE(run.output.find(f.says), std::string::npos) << run.output;
  }
}

// The block-boundary labels go as far as --longest-label says: a label block
// dropped from 256 bytes on is unseen when they stop at 200 bytes.
TEST(ConformTool, LongestLabelStopsTheBlockBoundaryLabels) {
  const ToolRun run = run_tool("'" + stand_in("drops_last_label_block") + "' " +
                               reference_option() + " --longest-label 200");
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(group_state(run, 6), "passed") << run.output;
}

// The faults that race, which fail the threads group, apart from the rest:
// ctest gives each of their runs two processors of its own (see
// tests/CMakeLists.txt), since threads left one core rarely overlap; the
// other runs share the machine.
std::vector<PlantedFault> planted_faults_racing(bool racing) {
  std::vector<PlantedFault> picked;
  for (const PlantedFault& f : planted_faults()) {
    if ((f.fails.count(kThreads) != 0) == racing) picked.push_back(f);
  }
  return picked;
}

std::string stand_in_name(const ::testing::TestParamInfo<PlantedFault>& info) {
  return info.param.stand_in;
}

INSTANTIATE_TEST_SUITE_P(StandIns, PlantedFaultTest,
                         ::testing::ValuesIn(planted_faults_racing(false)), stand_in_name);
INSTANTIATE_TEST_SUITE_P(RacingStandIns, PlantedFaultTest,
                         ::testing::ValuesIn(planted_faults_racing(true)), stand_in_name);

// A sound backend as slow as a pairing backend (the stand-in sleeps 50 µs
// per label it hashes): its round trips take over 3 s on any machine, three
// times the fixed part of the limit that --timeout 1 leaves, so only limits
// that grow with its measured speed let it pass. On a terminal (script gives
// it one) the long groups show their progress.
TEST(ConformTool, ASlowButSoundBackendPassesAndShowsItsProgress) {
  const std::string conform = std::string("'") + KETVO_CONFORM_TOOL + "' '" +
                              stand_in("slow_but_sound") + "' " + reference_option() +
                              " --timeout 1";
  const ToolRun run = run_command("script -qec \"" + conform + "\" /dev/null < /dev/null 2>&1");
  EXPECT_EQ(run.exit_status, 0) << run.output;
  for (int group = 1; group <= kGroups; ++group) {
    EXPECT_EQ(group_state(run, group), group == 9 ? "skipped" : passing(run, group))
        << "group " << group << "\n"
        << run.output;
  }
  EXPECT_TRUE(std::regex_search(
      run.output,
      std::regex(R"(\[6/10\] round trips: \d+ calls, \d+ labels, [0-9.]+ s of [0-9.]+ s)")))
      << run.output;
}

// A parser that sizes its arrays from the count field meets the heap's
// refusal in group 4's huge count and in the random cases' mutated count
// fields; at the exact level each such "alloc fail" is accepted and noted.
// A sanitizer's allocator grants those arrays (it maps them lazily), so
// under one the parser reads on and answers as the reference does.
TEST(ConformTool, RandomCasesAcceptTheHeapsRefusalOfACountSizedParser) {
  const ToolRun run = run_tool("'" + stand_in("count_sized_arrays") + "' " + reference_option() +
                               kShortLabels + "--random 400");
  EXPECT_EQ(run.exit_status, 0) << run.output;
  for (int group = 1; group <= kRandomCases; ++group) {
    EXPECT_EQ(group_state(run, group), passing(run, group)) << "group " << group << "\n"
                                                            << run.output;
  }
  if (!heap_counted(run)) return;
  for (const char* group : {"9 exact agreement", "11 random cases"}) {
    EXPECT_TRUE(std::regex_search(
        run.output, std::regex(std::string(group) +
                               " +passed [^\n]*accepted \"alloc fail\" for a count whose arrays")))
        << group << "\n"
        << run.output;
  }
}

// A group whose process dies keeps the cases it ran before: the crash is one
// failed case more, not the group's only one.
TEST(ConformTool, ACrashedGroupReportsTheCasesItRan) {
  const std::string json = temp_dir() + "/conform_crash.json";
  const ToolRun run = run_tool("'" + stand_in("crash_in_decapsulation") + "' " +
                               reference_option() + kShortLabels + "--json '" + json + "'");
  EXPECT_EQ(run.exit_status, 1) << run.output;
  const std::string report = read_file(json);
  const std::size_t at = report.find("\"round trips\"");
  ASSERT_NE(at, std::string::npos) << report;
  const std::string group =
      report.substr(report.rfind('{', at), report.find('}', at) - report.rfind('{', at));
  std::smatch cases, failures;
  ASSERT_TRUE(std::regex_search(group, cases, std::regex(R"("cases": *(\d+))"))) << group;
  ASSERT_TRUE(std::regex_search(group, failures, std::regex(R"("failures": *(\d+))"))) << group;
  EXPECT_EQ(failures[1], "1") << group;
  EXPECT_GT(std::stoul(cases[1]), 1u) << group;
}

// The independent backend (independent_provider.c: plain C over OpenSSL,
// none of this library's code) and its sound-but-different variants. A
// checker that fails any of them raises a false alarm, the worst fault it can
// have, so every group must pass (a parser whose arrays are sized from the
// count field answers "alloc fail" where the heap refuses them, as it may,
// and the checker accepts that); those declaring other semantics skip exact
// agreement.
struct SoundBackend {
  const char* variant;
  bool reference_semantics;
  const char* options;
};

std::ostream& operator<<(std::ostream& out, const SoundBackend& b) { return out << b.variant; }

class SoundBackendTest : public ::testing::TestWithParam<SoundBackend> {};

TEST_P(SoundBackendTest, PassesEveryGroup) {
  const SoundBackend& b = GetParam();
  const std::string library = independent(b.variant);
  // Under a sanitizer the heap aborts on a block it cannot give, or reserves a
  // huge one and spends seconds on its shadow; capped and returning null, it
  // refuses the parser's huge arrays as the system's heap does.
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* set = std::getenv(name);
    const std::string value = std::string(set != nullptr ? set : "") +
                              ":allocator_may_return_null=1:max_allocation_size_mb=1024";
    setenv(name, value.c_str(), 1);
  }
  // A generous limit per group: under a sanitizer this C backend runs several
  // times slower than natively, and a slow run is not a failure.
  const ToolRun run = run_tool("'" + library + "' " + reference_option() + sound_labels() +
                               "--random 200 --timeout 60 " + b.options);
  for (int group = 1; group <= kRandomCases; ++group) {
    const bool skipped = group == 9 && !b.reference_semantics;
    EXPECT_EQ(group_state(run, group), skipped ? "skipped" : passing(run, group))
        << "group " << group << "\n"
        << run.output;
  }
  EXPECT_EQ(run.exit_status, 0) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    IndependentBackend, SoundBackendTest,
    ::testing::Values(
        // The backend itself, with a large context as well.
        SoundBackend{"none", true, "--max-size 2000"}, SoundBackend{"own_semantics", false, ""},
        SoundBackend{"eighth_member", true, ""}, SoundBackend{"blob_sized_arrays", true, ""},
        SoundBackend{"slow", true, ""}, SoundBackend{"locked_error_text", true, ""},
        SoundBackend{"one_block_per_call", true, ""}, SoundBackend{"copies_blob", true, ""},
        SoundBackend{"pivot_by_bytes", true, ""}, SoundBackend{"own_layout", false, ""},
        SoundBackend{"refuses_non_decodable", false, ""},
        SoundBackend{"cached_label_hashes", true, ""}, SoundBackend{"quadratic", true, ""},
        // Descriptors and threads opened once and kept are noted, not failed.
        SoundBackend{"keeps_a_pool", true, ""},
        // Out of memory, its preparation fails in the digest step after
        // writing its copy, as the design allows.
        SoundBackend{"evp_digest", true, ""}),
    [](const ::testing::TestParamInfo<SoundBackend>& info) {
      return std::string(info.param.variant);
    });

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// parse_json reads a report as a strict reader would: valid UTF-8 JSON.
nlohmann::json parse_json(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << "not JSON: " << e.what() << "\n" << text;
    return nlohmann::json::object();
  }
}

// junit_validates runs xmllint with the Apache Ant JUnit schema kept beside
// this test; the empty string when the file is valid, else xmllint's words.
std::string junit_problems(const std::string& path) {
  if (std::string(KETVO_XMLLINT).empty()) return "xmllint not found; install libxml2-utils";
  const std::string command = std::string("'") + KETVO_XMLLINT + "' --noout --schema '" +
                              KETVO_CONFORM_JUNIT_SCHEMA + "' '" + path + "' 2>&1";
  const ketvo_test::CommandResult result = ketvo_test::run_shell(command);
  if (result.exit_status == 0) return "";
  return result.output.empty() ? "cannot run xmllint" : result.output;
}

// A backend with other semantics may refuse a key or header it did not
// make, as a curve backend refuses bytes that are not a point. With the
// default seed, 200 random cases send no such bytes where the reference
// answers and 2,000 do: the verdict is the same at both counts, and the
// random cases' line says how often the refusal was taken.
TEST(ConformTool, RefusalsOfBytesTheCandidateDidNotMakeDoNotDependOnTheCount) {
  const std::regex accepted(
      "11 random cases +passed [^\n]*accepted a refusal of a user key or header it did not make, "
      "where the reference answers 0 \\(\\d+ calls?[:,] [^\n]*decapsulate_label\\(");
  for (const char* count : {"200", "2000"}) {
    SCOPED_TRACE(count);
    const ToolRun run = run_tool("'" + independent("refuses_non_decodable") + "' " +
                                 reference_option() + kShortLabels + "--random " + count);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(group_state(run, kRandomCases), "passed") << run.output;
    if (std::string(count) == "2000") {
      EXPECT_TRUE(std::regex_search(run.output, accepted)) << run.output;
    }
  }
}

// A backend whose cost grows as the square of the labels (it expands the
// product of the labels' factors into coefficients) passes on contexts of
// 500 labels with one second of fixed limit: limits that assumed a linear
// cost would end its round trips halfway. The report states the growth it
// measured, in the text and in the JSON report.
TEST(ConformTool, LimitsFollowACostThatGrowsAsTheSquareOfTheLabels) {
  const std::string json = temp_dir() + "/conform_quadratic.json";
  const ToolRun run = run_tool("'" + independent("quadratic") + "' " + reference_option() +
                               sound_labels() + "--max-size 500 --timeout 1 --json '" + json + "'");
  EXPECT_EQ(run.exit_status, 0) << run.output;
  for (int group = 1; group <= kGroups; ++group) {
    EXPECT_EQ(group_state(run, group), passing(run, group)) << "group " << group << "\n"
                                                            << run.output;
  }
  EXPECT_TRUE(std::regex_search(
      run.output,
      std::regex("candidate speed: [^\n]* per label², [^\n]*; grows as n\\^[12]\\.\\d\n")))
      << run.output;
  const nlohmann::json report = parse_json(read_file(json));
  ASSERT_TRUE(report.contains("growth_exponent")) << report;
  EXPECT_GE(report["growth_exponent"].get<double>(), 1.5) << report;
  EXPECT_NE(report["candidate_speed"].get<std::string>().find("grows as n^"), std::string::npos);
}

// The JSON report and the JUnit XML say what the lines say: here group 4
// fails and group 9 is skipped. The XML is what the Ant schema asks, which
// CI readers follow: each group a test case with its time, the suite with its
// time, timestamp and host, the failure with a type.
TEST(ConformTool, JsonAndJunitReportsCarryEveryGroup) {
  const std::string dir = temp_dir();
  const std::string json = dir + "/conform_report.json";
  const std::string junit = dir + "/conform_report.xml";
  const ToolRun run =
      run_tool("'" + stand_in("trailing_bytes_accepted") + "' " + reference_option() +
               kShortLabels + "--json '" + json + "' --junit '" + junit + "'");
  EXPECT_EQ(run.exit_status, 1) << run.output;
  const nlohmann::json report = parse_json(read_file(json));
  ASSERT_TRUE(report.contains("groups")) << report;
  ASSERT_EQ(report["groups"].size(), std::size_t{kGroups}) << report;
  const bool counted = heap_counted(run);
  for (const nlohmann::json& g : report["groups"]) {
    const int number = g["number"];
    SCOPED_TRACE(number);
    const char* want = number == 4                          ? "failed"
                       : number == 9                        ? "skipped"
                       : number == kOutOfMemory && !counted ? "skipped"
                                                            : "passed";
    EXPECT_EQ(g["result"], want);
    EXPECT_GE(g["seconds"].get<double>(), 0.0);
  }
  EXPECT_EQ(report["groups"][3]["name"], "refusals");
  EXPECT_EQ(report["groups"][3]["failures"], 1);
  EXPECT_NE(report["groups"][3]["first_failure"].get<std::string>().find("prepare_context"),
            std::string::npos);
  EXPECT_EQ(report["verdict"], "fail");
  EXPECT_EQ(report["candidate"], stand_in("trailing_bytes_accepted"));
  EXPECT_EQ(report["reference"], KETVO_IBBE_LIBRARY_PATH);
  EXPECT_TRUE(std::regex_match(report["timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));

  const std::string xml = read_file(junit);
  EXPECT_EQ(junit_problems(junit), "") << xml;
  EXPECT_EQ(count(xml, "<testcase "), std::size_t{kGroups}) << xml;
  EXPECT_EQ(count(xml, "<failure "), 1u) << xml;
  EXPECT_EQ(count(xml, "<skipped "), counted ? 1u : 2u) << xml;
  EXPECT_NE(xml.find("name=\"4 refusals\""), std::string::npos) << xml;
  // The frame's note (what the candidate declares) goes to the suite's output,
  // after group 1's where it has one (a build that does not count leaks).
  EXPECT_TRUE(std::regex_search(xml, std::regex("<system-out>(1 loading: [^<]*?&#10;)?2 frame: "
                                                "declares header")))
      << xml;
}

// The schema check itself: a report in the shape the tool once wrote (no
// time, host or timestamp, output inside a test case, a failure without a
// type) fails it, so a passing check means something.
TEST(ConformTool, JunitSchemaRefusesTheLooseShape) {
  const std::string path = temp_dir() + "/conform_loose.xml";
  std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="ketvo-ibbe-conform" tests="1" failures="1" skipped="0">
 <testsuite name="x.so" tests="1" failures="1" skipped="0">
  <testcase classname="ketvo-ibbe-conform" name="4 refusals">
   <failure message="m">text</failure>
   <system-out>note</system-out>
  </testcase>
 </testsuite>
</testsuites>
)";
  const std::string problems = junit_problems(path);
  EXPECT_NE(problems.find("fails to validate"), std::string::npos) << problems;
}

// "-" is standard output, which then holds the report alone, the lines going
// to standard error: the JSON of a run, and the JUnit XML of a candidate
// that cannot be loaded, an error there (nothing was checked) and no
// failure.
TEST(ConformTool, AReportOnStandardOutputIsTheWholeOfIt) {
  const std::string lines = temp_dir() + "/conform_lines.txt";
  const std::string tool = std::string("'") + KETVO_CONFORM_TOOL + "' " + kTimeLimit;
  const ToolRun json = run_command(tool + library() + kShortLabels + "--json - 2>'" + lines + "'");
  EXPECT_EQ(json.exit_status, 0) << json.output;
  const nlohmann::json report = parse_json(json.output);
  EXPECT_EQ(report["verdict"], "pass") << json.output;
  EXPECT_EQ(report["groups"].size(), std::size_t{kGroups}) << json.output;
  EXPECT_NE(read_file(lines).find("verdict: PASS, the candidate conforms"), std::string::npos)
      << read_file(lines);

  const std::string junit = temp_dir() + "/conform_unloadable_stdout.xml";
  const ToolRun unloadable =
      run_command(tool + reference_option() + " --junit - /no/such/library.so " + "2>/dev/null >'" +
                  junit + "'");
  EXPECT_EQ(unloadable.exit_status, 2);
  const std::string xml = read_file(junit);
  EXPECT_EQ(junit_problems(junit), "") << xml;
  EXPECT_NE(xml.find(" failures=\"0\" errors=\"1\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<error message=\"cannot load /no/such/library.so"), std::string::npos) << xml;
  EXPECT_EQ(count(xml, "<failure "), 0u) << xml;
}

// A candidate path that is not UTF-8 still gives a JSON report that a strict
// reader parses and an XML report that validates: such bytes are escaped.
TEST(ConformTool, ReportsStayValidTextForAPathThatIsNotUtf8) {
  const std::string dir = temp_dir() + "/conform_bytes";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string candidate = dir + "/cand\xff\xfe\x01.so";
  ASSERT_EQ(symlink(stand_in("none").c_str(), candidate.c_str()), 0);
  const std::string json = dir + "/report.json";
  const std::string junit = dir + "/report.xml";
  const ToolRun run = run_tool("'" + candidate + "' " + reference_option() + kShortLabels +
                               "--json '" + json + "' --junit '" + junit + "'");
  EXPECT_EQ(run.exit_status, 0) << run.output;
  const nlohmann::json report = parse_json(read_file(json));
  EXPECT_EQ(report["candidate"], dir + "/cand\\xff\\xfe\u0001.so") << report;
  EXPECT_EQ(junit_problems(junit), "") << read_file(junit);
  EXPECT_NE(read_file(junit).find("cand\\xff\\xfe\\x01.so"), std::string::npos);
}

// Paths the tool found itself are absolute; the ones given are shown as given.
TEST(ConformTool, ShowsTheDefaultReferenceByItsAbsolutePath) {
  const ToolRun run = run_tool(std::string("'") + KETVO_IBBE_LIBRARY_PATH + "'" + kShortLabels +
                               "--junit " + temp_dir() + "/conform_default.xml");
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("reference " KETVO_IBBE_LIBRARY_PATH ","), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("known answers from " KETVO_IBBE_TEST_VECTORS_DIR "/ibbe_kat.json"),
            std::string::npos)
      << run.output;
}

TEST(ConformTool, VersionNamesTheReference) {
  const ToolRun run = run_tool("--version");
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(std::regex_search(run.output, std::regex("^ketvo-ibbe-conform \\d+\\.\\d+\\.\\d+\n")))
      << run.output;
  EXPECT_NE(run.output.find("reference: " KETVO_IBBE_LIBRARY_PATH " (ABI version 27)"),
            std::string::npos)
      << run.output;
}

// --write-vectors writes every case the options ask for: --random's cases
// after the fixed ones, each with the number that replays it, --max-size's
// context, another set for another --seed; and it says which options a run
// without a candidate does not use.
TEST(ConformTool, WrittenVectorsHoldEveryCaseTheOptionsAskFor) {
  const std::string dir = temp_dir();
  const auto written = [&](const std::string& name, const std::string& options, ToolRun& run) {
    const std::string path = dir + "/conform_" + name + ".json";
    run = run_tool(reference_option() + " --write-vectors " + path + " " + options);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    return parse_json(read_file(path));
  };
  ToolRun run;
  const nlohmann::json plain = written("plain", "", run);
  const nlohmann::json random = written("random", "--random 60 --threads 3 --timeout 5", run);
  EXPECT_NE(run.output.find("--threads and --timeout do not apply to a run that only writes "
                            "vectors"),
            std::string::npos)
      << run.output;
  const nlohmann::json& fixed = plain["calls"];
  const nlohmann::json& all = random["calls"];
  ASSERT_EQ(all.size(), fixed.size() + 60);
  for (std::size_t i = 0; i < fixed.size(); ++i) ASSERT_EQ(all[i], fixed[i]) << i;
  std::set<std::string> functions;
  for (std::size_t i = 0; i < 60; ++i) {
    const nlohmann::json& call = all[fixed.size() + i];
    EXPECT_EQ(call["random_case"], std::to_string(i));
    // Every call starts from a primed error text that says what it holds,
    // and a call that must write a message is primed with another one.
    const std::string primed = call["prime"]["message"];
    EXPECT_TRUE(primed == "invalid args" || primed == "short labels blob") << call;
    if (call.contains("message")) {
      EXPECT_NE(call["message"], primed) << call;
    }
    functions.insert(call["call"].get<std::string>());
  }
  EXPECT_EQ(functions.size(), 5u);
  // A size query records the length it starts from.
  bool size_query = false;
  for (const nlohmann::json& call : all) {
    if (call["null"] == nlohmann::json::array({"out_key"})) {
      size_query = call["capacity"].contains("out_key") && call["status"] == "1";
      break;
    }
  }
  EXPECT_TRUE(size_query);

  const nlohmann::json large = written("large", "--max-size 300", run);
  bool has_300 = false;
  for (const nlohmann::json& c : large["cases"]) has_300 |= c["labels"].size() == 300;
  EXPECT_TRUE(has_300);
  EXPECT_EQ(plain["cases"].size() + 1, large["cases"].size());
  const nlohmann::json other = written("other_seed", "--seed 0102", run);
  EXPECT_NE(other["cases"], plain["cases"]);
  EXPECT_EQ(other["cases"].size(), plain["cases"].size());
}

// Random cases find the accepted trailing bytes too, shrink the case, and the
// printed replay gives the same failure again.
TEST(ConformTool, RandomCasesFindShrinkAndReplayAFault) {
  const std::string base =
      "'" + stand_in("trailing_bytes_accepted") + "' " + reference_option() + kShortLabels;
  const ToolRun clean =
      run_tool("'" + stand_in("none") + "' " + reference_option() + kShortLabels + "--random 400");
  EXPECT_EQ(clean.exit_status, 0) << clean.output;
  EXPECT_EQ(group_state(clean, kRandomCases), "passed") << clean.output;

  const ToolRun run = run_tool(base + " --random 400");
  EXPECT_EQ(group_state(run, kRandomCases), "FAILED") << run.output;
  std::smatch replay;
  ASSERT_TRUE(std::regex_search(run.output, replay,
                                std::regex("replay: (--seed [0-9a-f]+ --random "
                                           "[0-9]+ --random-case [0-9]+)")))
      << run.output;
  std::smatch failure;
  ASSERT_TRUE(std::regex_search(run.output, failure,
                                std::regex("11 random cases +FAILED \\([^)]*\\): ([^\n]*)")));
  const ToolRun again = run_tool(base + " " + replay[1].str());
  EXPECT_EQ(group_state(again, kRandomCases), "FAILED") << again.output;
  // The shrunk case, in the same words.
  const std::string shrunk = failure[1].str().substr(0, failure[1].str().find("; contract level"));
  EXPECT_NE(again.output.find(shrunk), std::string::npos) << run.output << again.output;
  EXPECT_NE(shrunk.find("trailing bytes in labels blob"), std::string::npos) << shrunk;
}

// A failure that depends on the calls before it (the stand-in gets every
// 500th key of its process wrong) passes when its case is made alone: the
// report keeps the failure as the run met it, says why it is not shrunk,
// and gives a replay of the cases up to it, which fails the same way.
TEST(ConformTool, RandomCasesReplayAFailureThatNeedsTheCasesBeforeIt) {
  const std::string base = "'" + stand_in("every_500th_key_wrong") + "' " + reference_option();
  const ToolRun run = run_tool(base + " --random 2000");
  ASSERT_EQ(group_state(run, kRandomCases), "FAILED") << run.output;
  std::smatch failure;
  ASSERT_TRUE(
      std::regex_search(run.output, failure,
                        std::regex("11 random cases +FAILED \\([^)]*\\): (case [0-9]+): ([^\n]*)")))
      << run.output;
  const std::string why = failure[2].str();
  EXPECT_NE(why.find("extract_user_key("), std::string::npos) << why;
  EXPECT_NE(why.find("(out_key differs at byte 63 of 64"), std::string::npos) << why;
  EXPECT_NE(why.find("it fails only after the calls of the cases before it"), std::string::npos)
      << why;
  std::smatch replay;
  ASSERT_TRUE(std::regex_search(
      run.output, replay,
      std::regex("replay: (--seed [0-9a-f]+ --random [0-9]+), the cases up to it")))
      << run.output;
  const ToolRun again = run_tool(base + " " + replay[1].str());
  EXPECT_EQ(group_state(again, kRandomCases), "FAILED") << again.output;
  EXPECT_NE(again.output.find(failure[1].str() + ": extract_user_key("), std::string::npos)
      << again.output;
}

}  // namespace
