// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe-conform --explore and --replay from the outside. A candidate
// without coverage is refused before anything runs; a file of calls replays
// as a group; a short search ends in its time and reports itself. With
// KETVO_IBBE_EXPLORE_TESTS=1 (CI's exploration stage) the timed searches
// run: the search finds nothing in this library or in sound backends of
// other semantics, the same seed makes the same search, and each narrow
// fault of the stand-ins (tests/conform/narrow_fault_provider.c, several to
// a stand-in) is found within a fixed seed and time, as a reproducer whose
// replay fails with the finding's own line and passes on this library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell_command.h"

#if !defined(__has_feature)
#define __has_feature(x) 0
#endif
#if defined(__SANITIZE_THREAD__) || __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer) || kUnderThreadSanitizer
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

namespace {

namespace fs = std::filesystem;

// The narrow faults' searches take this long; with the default seed each
// fault is found within half a second (the hang, after its time limit, in
// four), so the margin is large even on a loaded machine.
constexpr int kFaultSearchSeconds = 15;

struct ToolRun {
  int exit_status = -1;
  std::string out;  // standard output: the report
  std::string err;  // standard error: refusals and progress
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// folder: a folder of this test's own, which a search runs in and leaves its
// reproducers in.
std::string folder(const std::string& name) {
  const std::string path =
      ::testing::TempDir() + "/conform_explore_test." + std::to_string(getpid()) + "/" + name;
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

ToolRun run_tool(const std::string& cwd, const std::string& arguments) {
  const std::string err = cwd + "/stderr.txt";
  const ketvo_test::CommandResult r =
      ketvo_test::run_shell("cd '" + cwd + "' && '" + KETVO_CONFORM_TOOL + "' --reference '" +
                            KETVO_IBBE_LIBRARY_PATH + "' " + arguments + " 2>'" + err + "'");
  return ToolRun{r.exit_status, r.output, read_file(err)};
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string module(const std::string& name) {
  return std::string(KETVO_EXPLORE_MODULE_DIR) + "/libexplore_" + name + ".so";
}

bool have_modules() { return std::string(KETVO_EXPLORE_MODULE_DIR) != ""; }

bool searches_wanted() {
  const char* on = std::getenv("KETVO_IBBE_EXPLORE_TESTS");
  return on != nullptr && std::string(on) == "1";
}

#define SKIP_WITHOUT_MODULES() \
  if (!have_modules()) GTEST_SKIP() << "no clang to build the coverage stand-ins with"

// The timed searches need the tool at its full speed: a sanitizer's build of
// it runs a search a hundred times slower, and a finding would then come
// from the luck of the time left.
#define SKIP_UNLESS_TIMED_SEARCHES()                                                            \
  if (!searches_wanted()) GTEST_SKIP() << "timed searches run with KETVO_IBBE_EXPLORE_TESTS=1"; \
  if (kUnderSanitizer) GTEST_SKIP() << "timed searches run in a tree without a sanitizer";      \
  SKIP_WITHOUT_MODULES()

// The lines of a report that name the replay group, "12 replay ...": numbered
// past the groups' table, whose last row is 11 random cases.
std::vector<std::string> replay_lines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("12 replay ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The reproducers a search names: "... reproducer explore-1234abcd.json: ...".
std::vector<std::string> reproducers(const std::string& report) {
  std::vector<std::string> files;
  const std::regex named(R"(reproducer (explore-[0-9a-f]{8}\.json))");
  for (auto it = std::sregex_iterator(report.begin(), report.end(), named);
       it != std::sregex_iterator(); ++it) {
    files.push_back((*it)[1]);
  }
  return files;
}

ToolRun search(const std::string& dir, const std::string& candidate, int seconds,
               const std::string& more = "") {
  return run_tool(dir, "--explore " + std::to_string(seconds) + " --timeout 2 " + more + " " +
                           quoted(candidate));
}

TEST(Explore, RefusesACandidateWithoutCoverageBeforeAnythingRuns) {
  const std::string dir = folder("no_coverage");
  const std::string plain =
      std::string(KETVO_CONFORM_STAND_IN_DIR) + "/libconform_independent_none.so";
  const ToolRun run = run_tool(dir, "--explore 5 " + quoted(plain));
  if (run.err.find("needs libFuzzer's runtime") != std::string::npos) {
    GTEST_SKIP() << "this tree was built without libFuzzer's runtime: " << run.err;
  }
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("has no coverage counters"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("-fsanitize=fuzzer-no-link"), std::string::npos) << run.err;
}

TEST(Explore, OptionsThatDoNotCombineAreUsageErrors) {
  const std::string dir = folder("usage");
  std::ofstream(dir + "/not_calls.json") << "{\"format\": \"ketvo-ibbe-kat-v1\"}";
  std::ofstream(dir + "/bad_made.json")
      << R"({"format": "ketvo-ibbe-calls-v1", "calls": [{"call": "decapsulate_label",
          "master_seed": "01", "max_labels": "1", "label": "", "user_key": "",
          "context": "", "header": "", "made": {"user_key": {"call": "0"}}}]})";
  const std::string lib = quoted(KETVO_IBBE_LIBRARY_PATH);
  const struct {
    std::string arguments;
    std::string says;
  } cases[] = {
      {"--corpus x " + lib, "--corpus needs --explore"},
      {"--jobs 2 " + lib, "--jobs needs --explore"},
      {"--explore 0 " + lib, "--explore needs 1 to 604800 seconds"},
      {"--explore 5 --jobs 0 " + lib, "--jobs needs a count from 1 to 64"},
      {"--explore 5", "no candidate library given"},
      {"--explore 5 --replay x.json " + lib, "--explore and --replay do not go together"},
      {"--explore 5 --random 10 " + lib, "--random does not go with --explore"},
      {"--replay x.json --longest-label 64 " + lib, "--longest-label does not go with --replay"},
      {"--replay nowhere.json " + lib, "--replay: cannot read nowhere.json"},
      {"--replay not_calls.json " + lib, "not a file of calls"},
      {"--replay bad_made.json " + lib, "names no earlier call"},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool(dir, c.arguments);
    EXPECT_EQ(run.exit_status, 2) << c.arguments << "\n" << run.out << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << "\n" << run.err;
    EXPECT_EQ(replay_lines(run.out).size(), 0u) << c.arguments;
  }
}

// Every call that a run writes, random cases and refusals among them,
// replays on this library as a passing group, and on a stand-in whose parser
// accepts trailing bytes as a failing one, in the reports too.
TEST(Replay, AFileOfWrittenVectorsReplaysAsAGroup) {
  const std::string dir = folder("written");
  ASSERT_EQ(run_tool(dir, "--write-vectors calls.json --random 200").exit_status, 0);
  const ToolRun on_itself =
      run_tool(dir, "--replay calls.json --json replay.json " + quoted(KETVO_IBBE_LIBRARY_PATH));
  EXPECT_EQ(on_itself.exit_status, 0) << on_itself.out << on_itself.err;
  const std::vector<std::string> lines = replay_lines(on_itself.out);
  ASSERT_EQ(lines.size(), 1u) << on_itself.out;
  EXPECT_NE(lines[0].find("passed"), std::string::npos) << lines[0];
  const nlohmann::json report = nlohmann::json::parse(read_file(dir + "/replay.json"));
  EXPECT_EQ(report["verdict"], "pass");
  EXPECT_EQ(report["groups"][0]["name"], "replay");
  EXPECT_EQ(report["groups"][0]["number"], 12);

  const std::string faulty =
      std::string(KETVO_CONFORM_STAND_IN_DIR) + "/libconform_stand_in_trailing_bytes_accepted.so";
  const ToolRun on_fault = run_tool(dir, "--replay calls.json " + quoted(faulty));
  EXPECT_EQ(on_fault.exit_status, 1) << on_fault.out << on_fault.err;
  const std::vector<std::string> failed = replay_lines(on_fault.out);
  ASSERT_EQ(failed.size(), 1u) << on_fault.out;
  EXPECT_NE(failed[0].find("FAILED"), std::string::npos) << failed[0];
  EXPECT_NE(failed[0].find("status differs"), std::string::npos) << failed[0];
}

// The known-answer file is the groups' own: a copy of the tool outside the
// build tree, where none lies beside it, still replays.
TEST(Replay, NeedsNoKnownAnswerFile) {
  const std::string dir = folder("no_known_answers");
  ASSERT_EQ(run_tool(dir, "--write-vectors calls.json --random 20").exit_status, 0);
  const std::string copy = dir + "/ketvo-ibbe-conform";
  fs::copy_file(KETVO_CONFORM_TOOL, copy);
  const ketvo_test::CommandResult r = ketvo_test::run_shell(
      "cd '" + dir + "' && '" + copy + "' --reference '" + KETVO_IBBE_LIBRARY_PATH +
      "' --replay calls.json '" + KETVO_IBBE_LIBRARY_PATH + "' 2>&1");
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(replay_lines(r.output).size(), 1u) << r.output;
}

// A candidate built for coverage loads in the group mode too, and a sound
// one passes every group there.
TEST(Explore, ACoverageBuiltCandidateRunsTheGroups) {
  SKIP_WITHOUT_MODULES();
  const ToolRun run = run_tool(folder("groups"), quoted(module("sound_own_layout")));
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("verdict: PASS"), std::string::npos) << run.out;
}

// A search of a sound backend ends in its time with a verdict, and its
// reports carry it as the group "explore": in every tree, AddressSanitizer's
// too, where the hooks of the candidate's comparisons run under it. Under
// ThreadSanitizer, whose runtime owns the signals a search catches a crash
// by, the search is refused and says why.
TEST(Explore, AShortSearchEndsInItsTimeAndReportsItself) {
  SKIP_WITHOUT_MODULES();
  const std::string dir = folder("short");
  const ToolRun run = search(dir, module("sound"), 2, "--json report.json");
  if (run.err.find("needs libFuzzer's runtime") != std::string::npos) {
    GTEST_SKIP() << "this tree was built without libFuzzer's runtime: " << run.err;
  }
  if (kUnderThreadSanitizer) {
    EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("cannot run in a ThreadSanitizer build"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    return;
  }
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("verdict: PASS, no finding"), std::string::npos) << run.out;
  const nlohmann::json report = nlohmann::json::parse(read_file(dir + "/report.json"));
  ASSERT_EQ(report["groups"].size(), 1u) << report.dump();
  EXPECT_EQ(report["groups"][0]["name"], "explore");
  EXPECT_EQ(report["groups"][0]["number"], 13);
  EXPECT_GT(report["groups"][0]["cases"].get<int>(), 0) << report.dump();
  EXPECT_EQ(report["verdict"], "pass");
  EXPECT_TRUE(reproducers(run.out).empty()) << run.out;
}

// ---- the timed searches ----------------------------------------------------------

void expect_no_finding(const std::string& name, const std::string& candidate, int seconds) {
  const ToolRun run = search(folder(name), candidate, seconds);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("verdict: PASS, no finding"), std::string::npos) << run.out;
  EXPECT_EQ(replay_lines(run.out).size(), 0u) << run.out;
}

TEST(Explore, FindsNothingInThisLibraryAgainstItself) {
  SKIP_UNLESS_TIMED_SEARCHES();
  if (std::string(KETVO_EXPLORE_REFERENCE).empty()) {
    GTEST_SKIP() << "only a clang tree builds this library for coverage";
  }
  expect_no_finding("itself", KETVO_EXPLORE_REFERENCE, 30);
}

class SoundBackends : public ::testing::TestWithParam<const char*> {};

// Their keys and headers are other bytes, which this library refuses or
// answers otherwise, and the refusing one refuses bytes it did not make that
// this library answers: none of that is a finding.
TEST_P(SoundBackends, OfOtherSemanticsGiveNoFinding) {
  SKIP_UNLESS_TIMED_SEARCHES();
  expect_no_finding(GetParam(), module(GetParam()), 15);
}

INSTANTIATE_TEST_SUITE_P(Explore, SoundBackends,
                         ::testing::Values("sound_own_semantics", "sound_own_layout",
                                           "sound_refusing"));

// The same seed makes the same search: two searches of a stand-in write the
// same reproducers, byte for byte, however fast each ran.
TEST(Explore, TheSameSeedMakesTheSameSearch) {
  SKIP_UNLESS_TIMED_SEARCHES();
  std::vector<std::vector<std::pair<std::string, std::string>>> written;
  for (const char* name : {"seed_first", "seed_second"}) {
    const std::string dir = folder(name);
    const ToolRun run = search(dir, module("exact_faults"), 3, "--seed 01");
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& f : reproducers(run.out))
      files.emplace_back(f, read_file(dir + "/" + f));
    std::sort(files.begin(), files.end());
    written.push_back(files);
  }
  EXPECT_FALSE(written[0].empty());
  EXPECT_EQ(written[0], written[1]);
}

// A narrow fault: the words that its finding's line holds, all in one line.
using Finding = std::vector<std::string>;

struct NarrowFaults {
  const char* stand_in;
  std::vector<Finding> findings;
};

void PrintTo(const NarrowFaults& f, std::ostream* os) { *os << f.stand_in; }

class NarrowFaultsTest : public ::testing::TestWithParam<NarrowFaults> {};

bool holds_all(const std::string& line, const Finding& words) {
  for (const std::string& w : words) {
    if (line.find(w) == std::string::npos) return false;
  }
  return true;
}

TEST_P(NarrowFaultsTest, AreEachFoundAndTheirReproducersReplay) {
  SKIP_UNLESS_TIMED_SEARCHES();
  const NarrowFaults& f = GetParam();
  const std::string dir = folder(f.stand_in);
  const ToolRun run = search(dir, module(f.stand_in), kFaultSearchSeconds);
  ASSERT_EQ(run.exit_status, 1) << run.out << run.err;
  const std::vector<std::string> lines = replay_lines(run.out);
  const std::vector<std::string> files = reproducers(run.out);
  ASSERT_EQ(files.size(), lines.size()) << run.out;
  for (const Finding& words : f.findings) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return holds_all(l, words); }))
        << "no finding holds \"" << words.front() << "\" and \"" << words.back() << "\":\n"
        << run.out;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The replay of a finding prints the finding's own line...
    const ToolRun again =
        run_tool(dir, "--timeout 2 --replay " + files[i] + " " + quoted(module(f.stand_in)));
    EXPECT_EQ(again.exit_status, 1) << again.out << again.err;
    EXPECT_EQ(replay_lines(again.out), std::vector<std::string>{lines[i]});
    // ...and on this library it passes.
    const ToolRun reference =
        run_tool(dir, "--replay " + files[i] + " " + quoted(KETVO_IBBE_LIBRARY_PATH));
    EXPECT_EQ(reference.exit_status, 0) << files[i] << "\n" << reference.out << reference.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Explore, NarrowFaultsTest,
    ::testing::Values(
        // This library's semantics: every byte is compared.
        NarrowFaults{"exact_faults",
                     {{"extract_user_key(", "[37]", "out_key differs"},
                      {"prepare_context(", "labels blob not canonical"},
                      {"encapsulate_seeded(", "out_secret differs"},
                      {"new(", "max_labels=4097", "invalid args"}}},
        // Other semantics: statuses, sizes, canaries and round trips.
        NarrowFaults{"contract_faults",
                     {{"prepare_context(", "max_labels=9", "too many labels"},
                      {"decapsulate_label(", "[119]", "user key does not match label"},
                      {"decapsulate_label(", "out_secret[40]", "wrote past the result"},
                      {"decapsulate_label(", "round trip fails"},
                      {"extract_user_key(", "[19]", "hash_to_fr failed"}}},
        // Each crash ends the search's process, which starts again.
        NarrowFaults{"crashes",
                     {{"decapsulate_label(", "header=", "killed by SIGSEGV"},
                      {"encapsulate_seeded(", "[300]", "killed by SIGSEGV"},
                      {"prepare_context(", "[250]", "killed by SIGABRT"}}},
        NarrowFaults{"hang", {{"extract_user_key(", "label=00ff10", "no answer within"}}}),
    [](const auto& info) { return std::string(info.param.stand_in); });

}  // namespace
