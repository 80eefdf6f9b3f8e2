// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe encapsulate: a header and a secret for a labels blob and an
// encapsulation seed, printed or written where the next command reads them.
#include <tuple>

#include "inputs.h"
#include "output_file.h"

namespace ketvo_ibbe_tool {
namespace {

// open_output opens the file that |option| names, if any, before the library
// is called: a path that cannot be written is a usage error, and nothing is
// left behind when the call fails. "-" is standard output.
int open_output(const Invocation& in, std::string_view option,
                ketvo_cli::OutputFile::Readers readers, ketvo_cli::OutputFile& file) {
  const std::string* path = in.args.value(option);
  if (path == nullptr) return kExitOk;
  std::string error;
  if (*path == "-") {
    file.open_standard_output();
  } else if (!file.open(*path, error, readers)) {
    return usage_error(in, error + " (" + std::string(option) + ")");
  }
  // One JSON object is the whole of standard output under --json.
  if (in.json && file.is_standard_output()) {
    return usage_error(in, std::string(option) + " " + *path +
                               " writes standard output, where --json prints its object; give " +
                               std::string(option) + " a file, or leave out --json");
  }
  return kExitOk;
}

// open_outputs opens --header-out and --secret-out; they may share a stream
// (both lines go to it in turn) but not a regular file, where the secret
// would replace the header.
int open_outputs(const Invocation& in, ketvo_cli::OutputFile& header_out,
                 ketvo_cli::OutputFile& secret_out) {
  using Readers = ketvo_cli::OutputFile::Readers;
  if (int s = open_output(in, "--header-out", Readers::kAnyone, header_out); s != kExitOk) {
    return s;
  }
  // Whoever reads the secret file has the secret: it is made for its owner.
  if (int s = open_output(in, "--secret-out", Readers::kOwnerOnly, secret_out); s != kExitOk) {
    return s;
  }
  if (header_out.same_regular_file(secret_out)) {
    return usage_error(
        in, "--header-out and --secret-out name the same file " + *in.args.value("--header-out"));
  }
  return kExitOk;
}

// write_output writes a value's hex text and a line break, the form that
// --header-file reads.
int write_output(const Invocation& in, ketvo_cli::OutputFile& file, std::string_view hex) {
  std::string error;
  if (!file.is_open() || file.replace(std::string(hex) + "\n", error)) return kExitOk;
  return refused(in, error);
}

int run_encapsulate(const Invocation& in) {
  HexInput blob;
  Bytes encap_seed;
  ketvo_cli::OutputFile header_out;
  ketvo_cli::OutputFile secret_out;
  if (int s = load_hex_input(in, "--blob", kMaxBlobFile, blob); s != kExitOk) return s;
  if (int s = required_hex(in, "--encap-seed", encap_seed); s != kExitOk) return s;
  if (int s = open_outputs(in, header_out, secret_out); s != kExitOk) return s;
  ketvo::ibbe::Provider provider;
  if (int s = open_provider(in, kNoLabelBound, provider); s != kExitOk) return s;
  auto result = provider.encapsulate(blob.bytes, encap_seed);
  if (!result) {
    return refused_because(in, result.error(), blob_detail(result.error(), blob, kNoLabelBound));
  }
  const std::string header = ketvo_cli::to_hex(result->header);
  const std::string secret = ketvo_cli::to_hex(result->secret);
  const bool header_to_file = header_out.is_open();
  const bool secret_to_file = secret_out.is_open();
  if (int s = write_output(in, header_out, header); s != kExitOk) return s;
  if (int s = write_output(in, secret_out, secret); s != kExitOk) return s;
  // What was written to a file is not printed as well.
  Json json = Json::object();
  std::string text;
  for (const auto& [name, hex, to_file] : {std::tuple{"header", &header, header_to_file},
                                           std::tuple{"secret", &secret, secret_to_file}}) {
    if (to_file) continue;
    json[name] = *hex;
    text += (text.empty() ? "" : "\n") + std::string(name) + ": " + *hex;
  }
  if (!in.json && text.empty()) return ketvo_cli::finish_output(in.who);
  return answer(in, json, text);
}

constexpr ketvo_cli::Option kOptions[] = {
    {"--seed-file", true},  {"--hex-seed", false},  {"--blob", true},       {"--blob-file", true},
    {"--encap-seed", true}, {"--header-out", true}, {"--secret-out", true}, {"--json", false}};
constexpr ketvo_cli::HelpLine kHelp[] = {
    {"--blob HEX", "the labels blob"},
    {"--blob-file PATH|-",
     "read the blob's hex text from PATH, or from standard\n"
     "input for -"},
    {"--encap-seed HEX", "the encapsulation seed, may be empty (--encap-seed=)"},
    {"--header-out FILE|-",
     "write the header's hex text to FILE instead, the\n"
     "form that decapsulate --header-file reads; - (or\n"
     "/dev/stdout) is standard output, a pipe is written as\n"
     "a stream"},
    {"--secret-out FILE|-",
     "write the secret's hex text to FILE instead; the file\n"
     "is made readable by its owner only (mode 0600), an\n"
     "existing one too; a pipe or device keeps its mode"},
    {"--json", "print {\"header\":HEX,\"secret\":HEX} (without what went to a file)"},
};

}  // namespace

const Command kEncapsulateCommand{
    "encapsulate",
    "a header and secret for a labels blob and a seed",
    "encapsulate --seed-file PATH|- [--hex-seed] [--json]\n"
    "                   (--blob HEX | --blob-file PATH|-) --encap-seed HEX\n"
    "                   [--header-out FILE|-] [--secret-out FILE|-]",
    "Print the 64-byte header and the 32-byte secret for the labels blob and the\n"
    "encapsulation seed, as the lines `header: HEX` and `secret: HEX`, or write\n"
    "each to a file of its own (--header-out, --secret-out) as the hex text that\n"
    "decapsulate --header-file reads. The same inputs always give the same\n"
    "output; the encapsulation seed and the blob alone determine the secret, so\n"
    "keep the seed as secret as the secret.\n\n",
    kHelp,
    kOptions,
    run_encapsulate,
    /*keyed=*/true,
    /*takes_arguments=*/false,
    /*reads_hex_files=*/true};

}  // namespace ketvo_ibbe_tool
