// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe extract: the user key of a label.
#include "inputs.h"

namespace ketvo_ibbe_tool {
namespace {

// Derives the user key of one label and prints it as hex. The label is read first, then a provider
// is opened under the command's master seed, and extract_user_key does the derivation; a failure
// at any of these steps ends the run with that step's exit status.
int run_extract(const Invocation& in) {
  Bytes label;
  if (int s = one_label(in, label); s != kExitOk) return s;
  ketvo::ibbe::Provider provider;
  if (int s = open_provider(in, kNoLabelBound, provider); s != kExitOk) return s;
  auto key = provider.extract_user_key(label);
  if (!key) return refused_because(in, key.error(), "");
  const std::string hex = ketvo_cli::to_hex(*key);
  // The label goes out as hex because it may hold bytes that are not valid text in JSON.
  return answer(in, Json{{"label", ketvo_cli::to_hex(label)}, {"user_key", hex}}, hex);
}

constexpr ketvo_cli::Option kOptions[] = {
    {"--seed-file", true}, {"--hex-seed", false}, {"--hex-label", false}, {"--json", false}};
constexpr ketvo_cli::HelpLine kHelp[] = {
    {"--hex-label", "LABEL is given as hex"},
    {"--json", "print {\"label\":HEX,\"user_key\":HEX}"},
};

}  // namespace

const Command kExtractCommand{
    "extract",
    "the user key of a label",
    "extract --seed-file PATH|- [--hex-seed] [--hex-label] [--json] LABEL",
    "Print the 64-byte user key x||d of LABEL under the master seed.\n\n",
    kHelp,
    kOptions,
    run_extract,
    /*keyed=*/true,
    /*takes_arguments=*/true,
    /*reads_hex_files=*/false};

}  // namespace ketvo_ibbe_tool
