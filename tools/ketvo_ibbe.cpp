// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe: the provider library from a shell, through its C++ interface.
// See `ketvo-ibbe --help`. Exit status: 0 success, 1 the library (or the
// labels blob builder) refused the input, with its message on standard
// error, 2 usage error. Each command lives in tools/ibbe/command_*.cpp; the
// inputs they share in tools/ibbe/inputs.cpp.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ibbe/command.h"
#include "ibbe/inputs.h"

namespace {

using ketvo_ibbe_tool::Command;
using ketvo_ibbe_tool::Invocation;
using ketvo_ibbe_tool::kProgram;

// Both the general help and the lookup walk this table, so a command missing here can be neither
// listed nor run. The help prints it in this order, and the lookup takes the first entry whose
// name matches, so names must differ.
const Command* const kCommands[] = {
    &ketvo_ibbe_tool::kInfoCommand,        &ketvo_ibbe_tool::kSelfTestCommand,
    &ketvo_ibbe_tool::kBlobCommand,        &ketvo_ibbe_tool::kExtractCommand,
    &ketvo_ibbe_tool::kPrepareCommand,     &ketvo_ibbe_tool::kEncapsulateCommand,
    &ketvo_ibbe_tool::kDecapsulateCommand, &ketvo_ibbe_tool::kVectorsCommand,
};

// Ends the option list of a command marked keyed; the others end with kHelpOnly. The line breaks
// inside a text are written by hand.
constexpr ketvo_cli::HelpLine kSeedHelp[] = {
    {"--seed-file PATH|-",
     "read the master seed from PATH, or from standard input\n"
     "for -; the file's bytes are the seed, as they are (a\n"
     "final line break too, which the tool points out)"},
    {"--hex-seed", "the seed file holds the seed as hex text instead"},
    {"--help", "print this help"},
};
constexpr ketvo_cli::HelpLine kHelpOnly[] = {{"--help", "print this help"}};

constexpr std::string_view kFileInputs =
    "--blob-file and --header-file read the same hex text as --blob and --header\n"
    "(surrounding whitespace ignored) from a file, or from standard input for -,\n"
    "for values too long for the command line. One option at most reads\n"
    "standard input.\n\n";

constexpr std::string_view kJsonErrors =
    "With --json a refusal or usage error prints {\"command\":...,\"error\":...,\n"
    "\"exit_status\":N} on standard output (and \"library_message\", the library's\n"
    "own words, when it refused), besides the message on standard error.\n\n";

// The tool version and the first ABI number are fixed at build time, while abi_version() asks the
// library actually loaded, so the two ABI numbers differ when another library is picked up.
std::string tool_version() {
  return std::string(kProgram) + " " + KETVO_IBBE_TOOL_VERSION +
         "\nbuilt with libketvo_ibbe_provider " + KETVO_IBBE_TOOL_VERSION + " (ABI version " +
         std::to_string(KETVO_IBBE_ABI_VERSION) + ")\nloaded library: ABI version " +
         std::to_string(ketvo::ibbe::abi_version()) + "\n";
}

void print_tool_help() {
  std::string text =
      "Usage: ketvo-ibbe COMMAND [OPTIONS]\n"
      "       ketvo-ibbe COMMAND --help\n"
      "       ketvo-ibbe --version\n\n"
      "Drive libketvo_ibbe_provider from a shell. Byte strings go in and out as\n"
      "hex; labels are text unless --hex-label(s) is given. The master seed and\n"
      "user keys are read from a file or standard input (--seed-file PATH|-,\n"
      "--user-key-file PATH|-), never from the command line, which every user of\n"
      "the machine can read. Every command takes --json.\n\n"
      "Commands:\n";
  for (const Command* command : kCommands) {
    std::string name(command->name);
    // Pads the name to a fixed column: an 11-letter name gets two blanks before its summary.
    // resize also cuts, so a name over 13 letters would lose its end.
    name.resize(13, ' ');
    text += "  " + name + std::string(command->summary) + "\n";
  }
  text +=
      "\nExit status: 0 success, 1 the library refused the input (its message on\n"
      "standard error), 2 usage error.\n";
  ketvo_cli::print(text);
}

void print_command_help(const Command& command) {
  std::string text =
      "Usage: ketvo-ibbe " + std::string(command.usage) + "\n\n" + std::string(command.details);
  if (command.writes_kat_file) {
    text += "The layout: " + ketvo_cli::data_file("FORMAT.md").string() + "\n\n";
  }
  if (command.reads_hex_files) text += std::string(kFileInputs);
  text += std::string(kJsonErrors);
  // The command's own lines are copied because the shared ones are appended to them. Both tails
  // are turned into spans first, since arrays of different lengths give the conditional no common
  // type.
  std::vector<ketvo_cli::HelpLine> lines(command.help.begin(), command.help.end());
  const std::span<const ketvo_cli::HelpLine> tail =
      command.keyed ? std::span<const ketvo_cli::HelpLine>(kSeedHelp)
                    : std::span<const ketvo_cli::HelpLine>(kHelpOnly);
  lines.insert(lines.end(), tail.begin(), tail.end());
  text += ketvo_cli::format_help(lines);
  ketvo_cli::print(text);
}

// Exact, case-sensitive match; null for an unknown name, which main turns into a usage error or,
// after help, into the general help.
const Command* find_command(std::string_view name) {
  for (const Command* command : kCommands) {
    if (command->name == name) return command;
  }
  return nullptr;
}

constexpr std::string_view kHelpFlags[] = {"--help", "-h"};
constexpr std::string_view kJsonFlag[] = {"--json"};

int run_command(const Command& command, std::span<char* const> args) {
  const std::string who = std::string(kProgram) + " " + std::string(command.name);
  // Help is looked for in the raw arguments before they are parsed, so it is shown even beside an
  // option that would be refused.
  if (ketvo_cli::asks_for(args, kHelpFlags)) {
    print_command_help(command);
    return ketvo_cli::finish_output(who);
  }
  std::string error;
  const auto parsed = ketvo_cli::parse_args(command.options, args, error);
  // An option that does not parse still leaves --json to shape the error.
  const ketvo_cli::Args none;
  const Invocation in{command.name, who, parsed ? *parsed : none,
                      parsed ? parsed->flag("--json") : ketvo_cli::asks_for(args, kJsonFlag)};
  if (!parsed) return ketvo_ibbe_tool::usage_error(in, error);
  // Checked before the command runs, because standard input can be consumed only once: a second
  // option reading it would find nothing left.
  if (int s = ketvo_ibbe_tool::one_stdin_reader(in); s != ketvo_cli::kExitOk) return s;
  if (!command.takes_arguments && !parsed->positional().empty()) {
    return ketvo_ibbe_tool::usage_error(in, "unexpected argument " + parsed->positional()[0]);
  }
  // Comes after the usage checks, so a mistyped command line is reported as such even with a
  // mismatched library, and before run, so no command works through an interface it was not built
  // for.
  if (!ketvo::ibbe::abi_compatible()) {
    return ketvo_ibbe_tool::refused(
        in, "the library has ABI version " + std::to_string(ketvo::ibbe::abi_version()) +
                ", this tool was built for " + std::to_string(KETVO_IBBE_ABI_VERSION));
  }
  return command.run(in);
}

}  // namespace

int main(int argc, char** argv) {
  // Skips the program name. With argc 0 there is none to skip, and the span is empty instead of
  // starting past the array.
  const std::span<char* const> args(argv + (argc > 0 ? 1 : 0), argc > 1 ? argc - 1 : 0);
  const ketvo_cli::Args none;
  // Serves errors found before a command is known, hence the empty command name; --json is
  // honoured wherever it stands.
  const Invocation top{"", std::string(kProgram), none, ketvo_cli::asks_for(args, kJsonFlag)};
  if (args.empty()) return ketvo_ibbe_tool::usage_error(top, "no command given");
  const std::string_view first = args[0];
  if (first == "--version") {
    ketvo_cli::print(tool_version());
    return ketvo_cli::finish_output(kProgram);
  }
  if (first == "--help" || first == "-h" || first == "help") {
    // "help NAME" shows that command's help; an unknown or absent name falls back to the general
    // help and is no error.
    const Command* command = args.size() > 1 ? find_command(args[1]) : nullptr;
    if (command != nullptr) {
      print_command_help(*command);
    } else {
      print_tool_help();
    }
    return ketvo_cli::finish_output(kProgram);
  }
  const Command* command = find_command(first);
  if (command == nullptr) {
    return ketvo_ibbe_tool::usage_error(top, "unknown command " + std::string(first));
  }
  return run_command(*command, args.subspan(1));
}
