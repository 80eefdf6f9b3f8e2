// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe self-test: the library's built-in self-test.
#include "command.h"

namespace ketvo_ibbe_tool {
namespace {

// Runs the library's self-test and turns its result into output and an exit status: a failure
// leaves through refused_because, a pass through answer. The command takes no labels and no master
// seed, so --json is its only option.
int run_self_test(const Invocation& in) {
  auto passed = ketvo::ibbe::self_test();
  if (!passed) return refused_because(in, passed.error(), "");
  return answer(in, Json{{"self_test", "pass"}}, "self-test: pass");
}

constexpr ketvo_cli::Option kOptions[] = {{"--json", false}};
constexpr ketvo_cli::HelpLine kHelp[] = {{"--json", "print {\"self_test\":\"pass\"}"}};

}  // namespace

const Command kSelfTestCommand{
    "self-test",
    "run the library's built-in self-test",
    "self-test [--json]",
    "Run the library's own broadcast with fixed inputs; exit 0 when it passes.\n\n",
    kHelp,
    kOptions,
    run_self_test,
    /*keyed=*/false,
    /*takes_arguments=*/false,
    /*reads_hex_files=*/false};

}  // namespace ketvo_ibbe_tool
