// SPDX-License-Identifier: Apache-2.0
// A shell command run for a test, with its standard output and exit status:
// the tests of the command-line tools run them as a user does.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace ketvo_test {

struct CommandResult {
  int exit_status = -1;  // -1 when the command did not exit normally
  std::string output;    // its standard output
};

inline CommandResult run_shell(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  for (std::size_t n = 0; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    result.output.append(chunk, n);
  const int status = pclose(pipe);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace ketvo_test
