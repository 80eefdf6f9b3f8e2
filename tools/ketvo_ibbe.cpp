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

// print_version answers --version, as text or, with --json, as one object.
int print_version(const Invocation& top) {
  const std::string version = KETVO_IBBE_TOOL_VERSION;
  const std::string built = std::to_string(KETVO_IBBE_ABI_VERSION);
  const std::string loaded = std::to_string(ketvo::ibbe::abi_version());
  const ketvo_json::Json json{{"program", kProgram},
                              {"version", version},
                              {"built_with",
                               {{"library", "libketvo_ibbe_provider"},
                                {"version", version},
                                {"abi_version", KETVO_IBBE_ABI_VERSION}}},
                              {"loaded_library", {{"abi_version", ketvo::ibbe::abi_version()}}}};
  return ketvo_ibbe_tool::answer(
      top, json,
      std::string(kProgram) + " " + version + "\nbuilt with libketvo_ibbe_provider " + version +
          " (ABI version " + built + ")\nloaded library: ABI version " + loaded);
}

void print_tool_help() {
  std::string text =
      "Usage: ketvo-ibbe COMMAND [OPTIONS]\n"
      "       ketvo-ibbe COMMAND --help\n"
      "       ketvo-ibbe --version [--json]\n\n"
      "Drive libketvo_ibbe_provider from a shell. Byte strings go in and out as\n"
      "hex; labels are text unless --hex-label(s) is given. The master seed and\n"
      "user keys are read from a file or standard input (--seed-file PATH|-,\n"
      "--user-key-file PATH|-), never from the command line, which every user of\n"
      "the machine can read. Every command takes --json, also before its name\n"
      "(ketvo-ibbe --json info).\n\n"
      "Commands:\n";
  for (const Command* command : kCommands) {
    std::string name(command->name);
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

// with_json is |args| with --json in front, for a --json given before the
// command's name; |args| already asking for it are kept as they are.
std::vector<char*> with_json(std::span<char* const> args) {
  static char json_flag[] = "--json";
  std::vector<char*> out(args.begin(), args.end());
  if (!ketvo_cli::asks_for(args, kJsonFlag)) out.insert(out.begin(), json_flag);
  return out;
}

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

// leading_json counts the --json flags in front of the command's name.
std::size_t leading_json(std::span<char* const> args) {
  std::size_t n = 0;
  while (n < args.size() && std::string_view(args[n]) == kJsonFlag[0]) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char* const> all(argv + (argc > 0 ? 1 : 0), argc > 1 ? argc - 1 : 0);
  const std::size_t json_first = leading_json(all);
  const std::span<char* const> args = all.subspan(json_first);
  const ketvo_cli::Args none;
  const Invocation top{"", std::string(kProgram), none,
                       json_first > 0 || ketvo_cli::asks_for(args, kJsonFlag)};
  if (args.empty()) return ketvo_ibbe_tool::usage_error(top, "no command given");
  const std::string_view first = args[0];
  if (first == "--version") {
    for (std::string_view extra : args.subspan(1)) {
      if (extra != kJsonFlag[0]) {
        return ketvo_ibbe_tool::usage_error(
            top, "--version takes no argument but --json, not " + std::string(extra));
      }
    }
    return print_version(top);
  }
  if (first == "--help" || first == "-h" || first == "help") {
    const Command* command = args.size() > 1 ? find_command(args[1]) : nullptr;
    if (command != nullptr) {
      print_command_help(*command);
    } else {
      print_tool_help();
    }
    return ketvo_cli::finish_output(kProgram);
  }
  const Command* command = find_command(first);
  if (command == nullptr && first.starts_with("-")) {
    return ketvo_ibbe_tool::usage_error(
        top, "unknown command " + std::string(first) +
                 "; options go after the command's name (ketvo-ibbe COMMAND [OPTIONS]), "
                 "--json may go before it");
  }
  if (command == nullptr) {
    return ketvo_ibbe_tool::usage_error(top, "unknown command " + std::string(first));
  }
  if (json_first == 0) return run_command(*command, args.subspan(1));
  const std::vector<char*> command_args = with_json(args.subspan(1));
  return run_command(*command, command_args);
}
