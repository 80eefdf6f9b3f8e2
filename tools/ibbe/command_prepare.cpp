// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe prepare: a labels blob through context preparation, and its
// context digest.
#include "inputs.h"

namespace ketvo_ibbe_tool {
namespace {

// Runs a labels blob through the provider's context preparation and prints the resulting digest.
// The label bound and the blob are loaded first, the provider is then opened with that bound, and
// prepare_context accepts or refuses the blob. A refusal is explained by blob_detail from the same
// blob and bound.
int run_prepare(const Invocation& in) {
  std::uint32_t max_labels = 0;
  HexInput blob;
  if (int s = max_labels_option(in, max_labels); s != kExitOk) return s;
  if (int s = load_hex_input(in, "--blob", kMaxBlobFile, blob); s != kExitOk) return s;
  ketvo::ibbe::Provider provider;
  if (int s = open_provider(in, max_labels, provider); s != kExitOk) return s;
  auto prepared = provider.prepare_context(blob.bytes);
  if (!prepared) {
    // Pass the same |max_labels| that the provider was opened with: with --max-labels 2, a blob of
    // three labels breaks the bound here, and an explanation based on kNoLabelBound would miss
    // that.
    return refused_because(in, prepared.error(), blob_detail(prepared.error(), blob, max_labels));
  }
  const std::string digest = ketvo_cli::to_hex(prepared->digest);
  // The JSON shows the blob held by the prepared context, not the input bytes; the plain text form
  // is the digest alone.
  return answer(in, Json{{"blob", ketvo_cli::to_hex(prepared->blob)}, {"context_digest", digest}},
                digest);
}

constexpr ketvo_cli::Option kOptions[] = {{"--seed-file", true},  {"--hex-seed", false},
                                          {"--blob", true},       {"--blob-file", true},
                                          {"--max-labels", true}, {"--json", false}};
constexpr ketvo_cli::HelpLine kHelp[] = {
    {"--blob HEX", "the labels blob, as made by `ketvo-ibbe blob`"},
    {"--blob-file PATH|-",
     "read the blob's hex text from PATH, or from standard\n"
     "input for -, for blobs too long for the command line"},
    {"--max-labels N", "the provider's label bound (default 4294967295)"},
    {"--json", "print {\"blob\":HEX,\"context_digest\":HEX}"},
};

}  // namespace

const Command kPrepareCommand{
    "prepare",
    "validate a labels blob and print its context digest",
    "prepare --seed-file PATH|- [--hex-seed] [--max-labels N] [--json]\n"
    "               (--blob HEX | --blob-file PATH|-)",
    "Pass the labels blob through context preparation (1 to N labels, canonical)\n"
    "and print its 32-byte context digest. A refused blob is explained: which\n"
    "label, at which byte offset, breaks which rule.\n\n",
    kHelp,
    kOptions,
    run_prepare,
    /*keyed=*/true,
    /*takes_arguments=*/false,
    /*reads_hex_files=*/true};

}  // namespace ketvo_ibbe_tool
