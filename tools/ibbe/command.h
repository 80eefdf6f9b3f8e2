// SPDX-License-Identifier: Apache-2.0
// The commands of ketvo-ibbe: what each one is called with, how it answers,
// and the table entry (options, help) that each command's file defines.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli.h"
#include "json_text.h"
#include "ketvo_ibbe_provider.hpp"

namespace ketvo_ibbe_tool {

using ketvo_cli::Args;
using ketvo_cli::Bytes;
using ketvo_cli::kExitOk;
using ketvo_cli::kExitRefused;
using ketvo_cli::kExitUsage;
using ketvo_json::Json;

inline constexpr std::string_view kProgram = "ketvo-ibbe";
// The label bound of a handle that any blob fits.
inline constexpr std::uint32_t kNoLabelBound = 4294967295u;

// Invocation is one run of one command.
struct Invocation {
  std::string_view command;
  std::string who;  // "ketvo-ibbe extract", the prefix of every message
  const Args& args;
  bool json;  // --json: answers and errors as JSON objects on standard output
};

// ---- answers and errors (output.cpp) -------------------------------------------

// answer prints |json| with --json, otherwise |text| (without a final line
// break), and flushes standard output.
int answer(const Invocation& in, const Json& json, std::string_view text);

// usage_error prints the message and a pointer to --help on standard error,
// and with --json an error object on standard output; kExitUsage.
int usage_error(const Invocation& in, std::string_view message);
// refused is the same for input that the library or the blob builder
// refused; kExitRefused.
int refused(const Invocation& in, std::string_view message);
// refused_because prints the library's fixed message first, then what the
// tool knows about the cause, so that the library's text stays whole.
int refused_because(const Invocation& in, const ketvo::ibbe::Error& error,
                    const std::string& detail);
// error_object is the JSON of an error: the whole message, the library's own
// (when it gave one) and the exit status.
Json error_object(std::string_view command, std::string_view message,
                  std::string_view library_message, int exit_status);

// note prints "WHO: note: TEXT" on standard error.
void note(const Invocation& in, std::string_view text);

// ---- the command table -----------------------------------------------------------

struct Command {
  std::string_view name;
  std::string_view summary;
  std::string_view usage;
  std::string_view details;
  std::span<const ketvo_cli::HelpLine> help;
  std::span<const ketvo_cli::Option> options;
  int (*run)(const Invocation&);
  bool keyed;                    // reads a master seed
  bool takes_arguments;          // LABEL arguments; the others take none
  bool reads_hex_files;          // --blob-file and --header-file
  bool writes_kat_file = false;  // its help names the installed FORMAT.md
};

// One per command's file, in the order `ketvo-ibbe --help` lists them.
extern const Command kInfoCommand;
extern const Command kSelfTestCommand;
extern const Command kBlobCommand;
extern const Command kExtractCommand;
extern const Command kPrepareCommand;
extern const Command kEncapsulateCommand;
extern const Command kDecapsulateCommand;
extern const Command kVectorsCommand;

}  // namespace ketvo_ibbe_tool
