// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe blob: the canonical labels blob of a set of labels.
#include "inputs.h"

namespace ketvo_ibbe_tool {
namespace {

// Turns the labels of one run into a single canonical blob and prints it as hex. Labels flow from
// read_labels into build_labels_blob, whose refusal ends the run through refused_because. No
// provider is opened, so this command needs no master seed. The table entry at the end binds
// run_blob to its options and help.
int run_blob(const Invocation& in) {
  std::vector<Bytes> labels;
  // Standard input is free for labels because no option of this command reads it.
  if (int s = read_labels(in, /*stdin_free=*/true, labels); s != kExitOk) return s;
  auto blob = ketvo::ibbe::build_labels_blob(labels);
  if (!blob) return refused_because(in, blob.error(), "");
  // The list is read back from the blob, not from |labels|, so it shows the encoded order: labels
  // b and a are listed as 61, 62.
  Json sorted = Json::array();
  for (const ketvo::ibbe::ByteView label : labels_in_blob(*blob)) {
    sorted.push_back(ketvo_cli::to_hex(label));
  }
  const std::string hex = ketvo_cli::to_hex(*blob);
  return answer(in, Json{{"labels", sorted}, {"blob", hex}}, hex);
}

constexpr ketvo_cli::Option kOptions[] = {{"--hex-labels", false}, {"--json", false}};
constexpr ketvo_cli::HelpLine kHelp[] = {
    {"--hex-labels", "every label is given as hex"},
    {"--json", "print {\"labels\":[HEX,...],\"blob\":HEX}, labels in blob order"},
};

}  // namespace

const Command kBlobCommand{
    "blob",
    "the canonical labels blob of a set of labels",
    "blob [--hex-labels] [--json] [LABEL...]",
    "Print, as hex, the one labels blob of the given labels, in any order:\n"
    "sorted by unsigned bytes (a proper prefix first) and encoded as a 4-byte\n"
    "count, then per label a 2-byte length and its bytes. With no LABEL the\n"
    "labels are the lines of standard input (no labels at all gives 00000000);\n"
    "a line's final CR (a CRLF file) is not part of its label, so give a label\n"
    "that ends in CR with --hex-labels. Empty, duplicate and over-long (> 65535\n"
    "bytes) labels are refused.\n\n",
    kHelp,
    kOptions,
    run_blob,
    /*keyed=*/false,
    /*takes_arguments=*/true,
    /*reads_hex_files=*/false};

}  // namespace ketvo_ibbe_tool
