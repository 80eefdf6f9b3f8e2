// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe info: the ABI version and the library's description.
#include "command.h"

namespace ketvo_ibbe_tool {
namespace {

int run_info(const Invocation& in) {
  auto description = ketvo::ibbe::info();
  if (!description) return refused_because(in, description.error(), "");
  const int abi = ketvo::ibbe::abi_version();
  // The description is JSON itself; one that is not goes in as a string.
  std::string unused;
  const std::optional<Json> parsed = ketvo_json::parse_json(*description, unused);
  const Json json{{"abi_version", abi},
                  {"description", parsed ? *parsed : Json(ketvo_json::valid_utf8(*description))}};
  return answer(in, json, "abi_version: " + std::to_string(abi) + "\ndescription: " + *description);
}

constexpr ketvo_cli::Option kOptions[] = {{"--json", false}};
constexpr ketvo_cli::HelpLine kHelp[] = {
    {"--json", "print {\"abi_version\":N,\"description\":{...}}"}};

}  // namespace

const Command kInfoCommand{"info",
                           "the ABI version and the library's description",
                           "info [--json]",
                           "Print the library's ABI version and its one-line JSON description.\n\n",
                           kHelp,
                           kOptions,
                           run_info,
                           /*keyed=*/false,
                           /*takes_arguments=*/false,
                           /*reads_hex_files=*/false};

}  // namespace ketvo_ibbe_tool
