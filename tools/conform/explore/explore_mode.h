// SPDX-License-Identifier: Apache-2.0
// Two modes of ketvo-ibbe-conform beside the groups:
//
// --explore SECONDS: a coverage-guided differential search of a candidate
// built with clang -fsanitize=fuzzer-no-link. Every finding is shrunk and
// written as a reproducer (a file of calls, tests/vectors/FORMAT.md) into the
// current folder, and printed as the line its replay prints.
//
// --replay FILE: the calls of such a file (or of any file --write-vectors
// wrote) on the candidate and the reference, reported as a group.
#pragma once

#include <string>

#include "bytes.h"
#include "options.h"
#include "provider_library.h"
#include "report.h"

namespace conform::explore {

struct Settings {
  std::string candidate;
  std::string reference;  // the reference's path, as the report shows it
  bool exact = false;
  int timeout = 10;  // --timeout: the fixed part of a replay's limit
  double seconds = 0;
  std::string corpus;  // empty: a folder of the run's own, removed at the end
  unsigned jobs = 1;
  Bytes seed;
  std::string seed_hex;
  std::string replay;
};

// begin_report starts |report| for a run of |settings| and prints the
// lines that open every run's report.
void begin_report(RunReport& report, const Settings& settings);

// Each returns the exit status: 0 nothing found, 1 a finding (or a failed
// replay), 2 a candidate it cannot use. |report| gets the results, for
// --json and --junit.
int run_explore(const Settings& settings, const ProviderLibrary& reference, RunReport& report);
int run_replay(const Settings& settings, const ProviderLibrary& reference, RunReport& report);

// explore_or_replay runs --explore or --replay as |options| ask and writes
// the reports that |files| holds open: the exit status.
int explore_or_replay(const Options& options, const ProviderLibrary& reference, OutputFiles& files);

}  // namespace conform::explore
