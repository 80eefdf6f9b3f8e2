// SPDX-License-Identifier: Apache-2.0
// Plumbing of the ketvo-ibbe tool that knows nothing about the scheme:
// command-line parsing, hex, JSON text and reading files or standard input.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ketvo_cli {

using Bytes = std::vector<std::uint8_t>;

enum ExitStatus { kExitOk = 0, kExitRefused = 1, kExitUsage = 2 };

inline constexpr std::string_view kProgram = "ketvo-ibbe";

// ---- hex and JSON text ----------------------------------------------------

std::string to_hex(std::span<const std::uint8_t> bytes);
// from_hex accepts upper- and lower-case digits; nullopt for odd lengths and
// anything that is not a hex digit.
std::optional<Bytes> from_hex(std::string_view hex);
// json_string quotes |text| as a JSON string (", \ and control characters
// escaped).
std::string json_string(std::string_view text);
std::string trim_space(std::string_view text);

// ---- input ------------------------------------------------------------------

// read_all reads a whole file, or standard input for "-", as raw bytes, up to
// |limit| bytes; nullopt when it cannot or the input is longer, after printing
// why with the subcommand, |what| (the option that named the file) and the
// system's reason.
std::optional<Bytes> read_all(std::string_view command, std::string_view what,
                              const std::string& path, std::size_t limit);
// split_lines cuts text at '\n'; a final newline does not start another line,
// and a line's final '\r' (CRLF line ends) is not part of the line.
std::vector<std::string> split_lines(std::span<const std::uint8_t> text);
// is_terminal: whether the standard stream |fd| (0, 1 or 2) is a terminal.
bool is_terminal(int fd);

// ---- arguments --------------------------------------------------------------

struct Option {
  std::string_view name;  // with its leading "--"
  bool takes_value;
};

// Args holds the parsed arguments of one subcommand.
class Args {
 public:
  bool flag(std::string_view name) const { return flags_.count(std::string(name)) != 0; }
  const std::string* value(std::string_view name) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  friend std::optional<Args> parse_args(std::string_view command, std::span<const Option> options,
                                        std::span<char* const> argv);
  std::set<std::string> flags_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

// parse_args accepts "--name value", "--name=value", flags, positional
// arguments and "--" (everything after it is positional). It prints the first
// problem and returns nullopt for an unknown option, a missing value, a value
// given to a flag and an option given twice. An unknown --NAME for which the
// command has --NAME-file points to that option.
std::optional<Args> parse_args(std::string_view command, std::span<const Option> options,
                               std::span<char* const> argv);

// usage_error prints "ketvo-ibbe COMMAND: MESSAGE" and a pointer to --help,
// and returns kExitUsage.
int usage_error(std::string_view command, std::string_view message);

// ---- help text ----------------------------------------------------------------

// HelpLine is one option of a help text; |text| may hold several lines.
struct HelpLine {
  std::string_view name;
  std::string_view text;
};

// format_help lays the options out in two columns, every description starting
// in the same column; a name too long for its column stands on a line of its
// own.
std::string format_help(std::span<const HelpLine> lines);

// ---- output -----------------------------------------------------------------

void print(std::string_view text);
void print_line(std::string_view text);
// finish_output flushes standard output: kExitOk, or kExitRefused after a
// message when it could not be written.
int finish_output();

}  // namespace ketvo_cli
