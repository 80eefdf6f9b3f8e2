// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe-conform from the outside: it passes this library, refuses what
// it cannot load with exit status 2, and catches every planted fault of the
// stand-in providers in exactly the group that owns it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
  const int status = pclose(pipe);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
// waits for a hang sets its own, shorter limit after it.
constexpr char kTimeLimit[] = "--timeout 60 ";

ToolRun run_tool(const std::string& arguments) {
  return run_command(std::string("'") + KETVO_CONFORM_TOOL + "' " + kTimeLimit + arguments +
                     " 2>&1");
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

std::string stand_in(const std::string& fault) {
  return std::string(KETVO_CONFORM_STAND_IN_DIR) + "/libconform_stand_in_" + fault + ".so";
}

std::string reference_option() {
  return std::string("--reference '") + KETVO_IBBE_LIBRARY_PATH + "'";
}

TEST(ConformTool, PassesThisLibraryAtTheExactLevel) {
  const ToolRun run = run_tool(std::string("'") + KETVO_IBBE_LIBRARY_PATH + "'");
  EXPECT_EQ(run.exit_status, 0) << run.output;
  for (int group = 1; group <= 9; ++group)
    EXPECT_EQ(group_state(run, group), "passed") << run.output;
  EXPECT_NE(run.output.find("verdict: PASS"), std::string::npos) << run.output;
}

TEST(ConformTool, UsageErrorsAndUnloadableCandidatesExitWithTwo) {
  const struct {
    const char* what;
    std::string arguments;
  } cases[] = {
      {"no candidate", reference_option()},
      {"unknown option", reference_option() + " --frobnicate x.so"},
      {"bad seed", reference_option() + " --seed xyz x.so"},
      {"missing file", reference_option() + " /no/such/library.so"},
      {"not a library", reference_option() + " '" KETVO_CONFORM_TOOL "'"},
      {"unloadable reference", "--reference /no/such/reference.so '" KETVO_IBBE_LIBRARY_PATH "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = run_tool(c.arguments);
    EXPECT_EQ(run.exit_status, 2) << run.output;
    EXPECT_EQ(run.output.find("verdict: PASS"), std::string::npos) << run.output;
  }
  // A candidate that cannot be loaded still gets its reports, for CI.
  const std::string junit = ::testing::TempDir() + "/conform_unloadable.xml";
  const ToolRun run = run_tool(reference_option() + " --junit '" + junit + "' /no/such/library.so");
  EXPECT_EQ(run.exit_status, 2) << run.output;
  EXPECT_NE(read_file(junit).find("<failure message=\"cannot load /no/such/library.so"),
            std::string::npos)
      << read_file(junit);
}

// One stand-in per planted fault, and the one group that must catch it. The
// stand-ins whose fault changes bytes or crashes declare other semantics, so
// exact agreement (group 9) is skipped for them; a missing self-test skips
// group 8, which needs it.
TEST(ConformTool, EachPlantedFaultFailsExactlyItsGroup) {
  const struct {
    const char* fault;
    int group;       // 0: no group fails
    const char* in;  // text the failure line must hold
    // A fault only the heap count sees: where the tool's build cannot count
    // the heap (under a sanitizer) it says so, and every group passes.
    bool counted_heap = false;
  } cases[] = {
      {"none", 0, ""},
      {"missing_self_test", 1, "missing ketvo_ibbe_provider_self_test"},
      {"abi_26", 2, "abi_version(): reference 27; candidate 26"},
      {"writes_past_result", 3, "wrote past the result in out_key"},
      {"trailing_bytes_accepted", 4, "prepare_context"},
      {"ignores_max_labels", 4, "max_labels="},
      {"not_deterministic", 5, "another handle from the same master seed"},
      {"non_member_accepted", 6, "a label outside the context must be refused"},
      // Under a sanitizer its runtime catches the signal and exits instead.
      {"crash_in_decapsulation", 6, "cases): decapsulate_label(provider"},
      {"racing_scratch", 7, "thread"},
      {"self_test_fails", 8, "self_test(): reference 0; candidate -1"},
      {"hang_in_self_test", 8, "self_test(): no answer within 15.0 s"},
      {"message_differs", 9, "message differs"},
      {"header_halves_swapped", 9, "out_header differs at byte 0 of 64: reference "},
      {"padding_off_at_56_byte_tail", 6, "…[66], user_key="},
      {"drops_last_label_block", 6, "the keys of labels of 192 and of 256 bytes are the same"},
      {"seed_cut_after_55_bytes", 6, "the secrets of seeds of 55 and of 56 bytes are the same"},
      {"long_pivot_key_unchecked", 4, "…[200], user_key="},
      {"capacity_zero_is_a_query", 3, "info(out[0]): reference -1"},
      {"free_null_crashes", 2, "): free: "},
      // Sound: a parser that sizes its arrays from the count field answers
      // "alloc fail" where the heap refuses them, and that is accepted.
      // (RandomCasesAcceptTheHeapsRefusalOfACountSizedParser checks the note.)
      {"count_sized_arrays", 0, "9 exact agreement  passed"},
      {"eighth_member", 0, "the description has members of its own: \"version\""},
      {"silent_non_member_refusal", 6, "gave -1, error text unchanged; a label outside the"},
      {"leak_on_trailing_bytes", 4, "leaks: each call leaves", true},
      {"static_secret_scratch", 7, "thread"},
      // The crashed thread is named before its call: "thread 5, decapsulate_label(...".
      {"crash_in_a_thread", 7, ", decapsulate_label(provider{seed="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // The hang is waited for 15 s, still time enough for the other groups.
    const std::string limit = std::string(c.fault) == "hang_in_self_test" ? " --timeout 15" : "";
    const ToolRun run = run_tool("'" + stand_in(c.fault) + "' " + reference_option() + limit);
    const bool uncounted =
        c.counted_heap && run.output.find("leaks are not counted") != std::string::npos;
    const int failing = uncounted ? 0 : c.group;
    EXPECT_EQ(run.exit_status, failing == 0 ? 0 : 1) << run.output;
    const bool exact_semantics = c.group == 0 || c.group == 9;
    for (int group = 1; group <= 9; ++group) {
      std::string want = group == failing ? "FAILED" : "passed";
      if (group == 9 && !exact_semantics) want = "skipped";
      if (group == 8 && c.group == 1) want = "skipped";
      EXPECT_EQ(group_state(run, group), want) << "group " << group << "\n" << run.output;
    }
    if (!uncounted) {
      EXPECT_NE(run.output.find(c.in), std::string::npos) << run.output;
    }
  }
}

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
  for (int group = 1; group <= 8; ++group) {
    EXPECT_EQ(group_state(run, group), "passed") << "group " << group << "\n" << run.output;
  }
  EXPECT_EQ(group_state(run, 9), "skipped") << run.output;
  EXPECT_TRUE(std::regex_search(
      run.output,
      std::regex(R"(\[6/9\] round trips: \d+ calls, \d+ labels, [0-9.]+ s of [0-9.]+ s)")))
      << run.output;
}

// A parser that sizes its arrays from the count field meets the heap's
// refusal in group 4's huge count and in the random cases' mutated count
// fields; at the exact level each such "alloc fail" is accepted and noted.
// A sanitizer's allocator grants those arrays (it maps them lazily), so
// under one the parser reads on and answers as the reference does.
TEST(ConformTool, RandomCasesAcceptTheHeapsRefusalOfACountSizedParser) {
  const ToolRun run =
      run_tool("'" + stand_in("count_sized_arrays") + "' " + reference_option() + " --random 400");
  EXPECT_EQ(run.exit_status, 0) << run.output;
  for (int group = 1; group <= 10; ++group) {
    EXPECT_EQ(group_state(run, group), "passed") << "group " << group << "\n" << run.output;
  }
  if (run.output.find("leaks are not counted") != std::string::npos) return;
  for (const char* group : {"9 exact agreement", "10 random cases"}) {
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
  const std::string json = ::testing::TempDir() + "/conform_crash.json";
  const ToolRun run = run_tool("'" + stand_in("crash_in_decapsulation") + "' " +
                               reference_option() + " --json '" + json + "'");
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

// The same faults in stand-ins that declare the reference's semantics:
// exact agreement runs on them too, and catches each fault, as the contract
// group does where the fault shows there. A label block dropped from 256
// bytes on is left to exact agreement, which covers the long labels when it
// runs; free(NULL) is called in the frame group alone.
TEST(ConformTool, EachPlantedFaultUnderTheReferenceSemanticsFailsItsGroups) {
  const struct {
    const char* fault;
    std::set<int> groups;
    const char* in;  // text the failure lines must hold
  } cases[] = {
      {"padding_off_at_56_byte_tail", {6, 9}, "label=4edb304c8a9292fc…[66], out_key[64]"},
      {"drops_last_label_block", {9}, "…[256], out_key[64]): reference 0"},
      {"seed_cut_after_55_bytes", {6, 9}, "…[56], out_header[64], out_secret[32]): reference 0"},
      {"long_pivot_key_unchecked", {4, 9}, "…[200], user_key="},
      {"capacity_zero_is_a_query", {3, 9}, "out_blob[0]): reference -1"},
      {"free_null_crashes", {2}, "): free: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const ToolRun run =
        run_tool("'" + stand_in(std::string(c.fault) + "_exact") + "' " + reference_option());
    EXPECT_EQ(run.exit_status, 1) << run.output;
    for (int group = 1; group <= 9; ++group) {
      std::string want = c.groups.count(group) != 0 ? "FAILED" : "passed";
      // A frame group that dies reads no description: exact agreement cannot run.
      if (group == 9 && c.groups.count(2) != 0) want = "skipped";
      EXPECT_EQ(group_state(run, group), want) << "group " << group << "\n" << run.output;
    }
    EXPECT_NE(run.output.find(c.in), std::string::npos) << run.output;
  }
}

// The independent backend (independent_provider.c: plain C over OpenSSL,
// none of this library's code) and its sound-but-different variants. A
// checker that fails any of them raises a false alarm, the worst fault it can
// have; those declaring other semantics skip exact agreement.
struct KnownFalseAlarm {
  int group;
  const char* words;  // what that group's line says
};

// A parser whose arrays are sized from the count field answers "alloc fail"
// where the heap refuses them, as it may; the checker accepts that answer
// (and notes it), so no group may fail any of these backends.
const std::vector<KnownFalseAlarm> kHugeCountAlarms = {};

struct SoundBackend {
  const char* variant;
  bool reference_semantics;
  const char* options;
  // Groups where today's checker may still fail this backend, and only with
  // these words; empty once the checker accepts what the backend answers.
  std::vector<KnownFalseAlarm> tolerated;
};

std::ostream& operator<<(std::ostream& out, const SoundBackend& b) { return out << b.variant; }

std::string group_line(const ToolRun& run, int group) {
  std::istringstream lines(run.output);
  const std::regex start("^ ?" + std::to_string(group) + " ");
  for (std::string text; std::getline(lines, text);) {
    if (std::regex_search(text, start)) return text;
  }
  return "";
}

class SoundBackendTest : public ::testing::TestWithParam<SoundBackend> {};

TEST_P(SoundBackendTest, PassesEveryGroup) {
  const SoundBackend& b = GetParam();
  const std::string library =
      std::string(KETVO_CONFORM_STAND_IN_DIR) + "/libconform_independent_" + b.variant + ".so";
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
  const ToolRun run = run_tool("'" + library + "' " + reference_option() +
                               " --random 200 --timeout 60 " + b.options);
  std::string false_alarms;
  for (int group = 1; group <= 10; ++group) {
    const std::string state = group_state(run, group);
    const bool skipped = group == 9 && !b.reference_semantics;
    if (state == "FAILED") {
      const auto known = std::find_if(b.tolerated.begin(), b.tolerated.end(),
                                      [&](const KnownFalseAlarm& k) { return k.group == group; });
      if (known != b.tolerated.end() &&
          group_line(run, group).find(known->words) != std::string::npos) {
        false_alarms += group_line(run, group) + "\n";
        continue;
      }
    }
    EXPECT_EQ(state, skipped ? "skipped" : "passed") << "group " << group << "\n" << run.output;
  }
  EXPECT_EQ(run.exit_status, false_alarms.empty() ? 0 : 1) << run.output;
  if (!false_alarms.empty()) {
    std::printf("known false alarms of the checker on %s:\n%s", b.variant, false_alarms.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(IndependentBackend, SoundBackendTest,
                         ::testing::Values(
                             // The backend itself, with a large context as well.
                             SoundBackend{"none", true, "--max-size 2000", kHugeCountAlarms},
                             SoundBackend{"own_semantics", false, "", {}},
                             SoundBackend{"eighth_member", true, "", {}},
                             SoundBackend{"blob_sized_arrays", true, "", {}},
                             SoundBackend{"slow", true, "", kHugeCountAlarms},
                             SoundBackend{"locked_error_text", true, "", kHugeCountAlarms},
                             SoundBackend{"one_block_per_call", true, "", kHugeCountAlarms},
                             SoundBackend{"copies_blob", true, "", kHugeCountAlarms},
                             SoundBackend{"pivot_by_bytes", true, "", kHugeCountAlarms},
                             SoundBackend{"own_layout", false, "", {}}),
                         [](const ::testing::TestParamInfo<SoundBackend>& info) {
                           return std::string(info.param.variant);
                         });

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The JSON report and the JUnit XML say what the lines say: here group 4
// fails and group 9 is skipped.
TEST(ConformTool, JsonAndJunitReportsCarryEveryGroup) {
  const std::string dir = ::testing::TempDir();
  const std::string json = dir + "/conform_report.json";
  const std::string junit = dir + "/conform_report.xml";
  const ToolRun run =
      run_tool("'" + stand_in("trailing_bytes_accepted") + "' " + reference_option() + " --json '" +
               json + "' --junit '" + junit + "'");
  EXPECT_EQ(run.exit_status, 1) << run.output;
  const std::string report = read_file(json);
  EXPECT_EQ(count(report, "\"result\": \"passed\""), 7u) << report;
  EXPECT_NE(report.find("\"number\": 4, \"name\": \"refusals\", \"result\": \"failed\""),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\"verdict\": \"fail\""), std::string::npos) << report;
  const std::string xml = read_file(junit);
  EXPECT_EQ(count(xml, "<testcase "), 9u) << xml;
  EXPECT_EQ(count(xml, "<failure "), 1u) << xml;
  EXPECT_EQ(count(xml, "<skipped "), 1u) << xml;
  EXPECT_NE(xml.find("name=\"4 refusals\""), std::string::npos) << xml;
}

// Random cases find the accepted trailing bytes too, shrink the case, and the
// printed replay gives the same failure again.
TEST(ConformTool, RandomCasesFindShrinkAndReplayAFault) {
  const std::string base = "'" + stand_in("trailing_bytes_accepted") + "' " + reference_option();
  const ToolRun clean =
      run_tool("'" + stand_in("none") + "' " + reference_option() + " --random 400");
  EXPECT_EQ(clean.exit_status, 0) << clean.output;
  EXPECT_EQ(group_state(clean, 10), "passed") << clean.output;

  const ToolRun run = run_tool(base + " --random 400");
  EXPECT_EQ(group_state(run, 10), "FAILED") << run.output;
  std::smatch replay;
  ASSERT_TRUE(std::regex_search(run.output, replay,
                                std::regex("replay: (--seed [0-9a-f]+ --random "
                                           "[0-9]+ --random-case [0-9]+)")))
      << run.output;
  std::smatch failure;
  ASSERT_TRUE(std::regex_search(run.output, failure,
                                std::regex("10 random cases +FAILED \\([^)]*\\): ([^\n]*)")));
  const ToolRun again = run_tool(base + " " + replay[1].str());
  EXPECT_EQ(group_state(again, 10), "FAILED") << again.output;
  // The shrunk case, in the same words.
  const std::string shrunk = failure[1].str().substr(0, failure[1].str().find("; contract level"));
  EXPECT_NE(again.output.find(shrunk), std::string::npos) << run.output << again.output;
  EXPECT_NE(shrunk.find("trailing bytes in labels blob"), std::string::npos) << shrunk;
}

}  // namespace
