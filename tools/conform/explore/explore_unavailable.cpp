// SPDX-License-Identifier: Apache-2.0
// --explore in a build without libFuzzer's runtime: refused, with what to
// install.
#include "explore_mode.h"
#include "options.h"

namespace conform::explore {

int run_explore(const Settings&, const ProviderLibrary&, RunReport&) {
  return refuse(
      "--explore needs libFuzzer's runtime, which this build did not find: install clang's "
      "runtime (Debian: libclang-rt-14-dev), then configure and build again");
}

}  // namespace conform::explore
