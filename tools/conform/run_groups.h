// SPDX-License-Identifier: Apache-2.0
// A conformance run: the groups of the table, each in a process of its own,
// their lines and verdict on standard output and the reports.
#pragma once

#include "groups.h"
#include "options.h"
#include "provider_library.h"
#include "report.h"

namespace conform {

// group_config: the settings of every group, from the options.
GroupConfig group_config(const Options& options);

// write_reports writes |report| into the files that |files| holds open;
// false after saying why one of them could not be written.
bool write_reports(OutputFiles& files, const RunReport& report);

// run_groups checks |options|' candidate against |reference| and writes the
// reports that |files| holds open: the exit status of the run.
int run_groups(const Options& options, const ProviderLibrary& reference, OutputFiles& files);

}  // namespace conform
