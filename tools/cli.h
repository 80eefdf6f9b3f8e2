// SPDX-License-Identifier: Apache-2.0
// Plumbing of the command-line tools that knows nothing about the scheme:
// option parsing, hex, reading files or standard input, help text, and the
// one style of usage error both tools print.
#pragma once

#include <cstdint>
#include <filesystem>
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

// ---- hex ----------------------------------------------------------------------

std::string to_hex(std::span<const std::uint8_t> bytes);
// from_hex accepts upper- and lower-case digits; nullopt for odd lengths and
// anything that is not a hex digit.
std::optional<Bytes> from_hex(std::string_view hex);
// decode_hex is from_hex that says why it refuses: a 0x prefix, a line break
// inside, the first character that is not a hex digit (with its offset, plus
// |offset_base|), or an odd length. |problem| is left alone on success.
std::optional<Bytes> decode_hex(std::string_view hex, std::size_t offset_base,
                                std::string& problem);
// parse_decimal reads |text| as a decimal count of at most |limit|: digits
// only, no sign or spaces; false (|out| untouched) for anything else.
bool parse_decimal(std::string_view text, std::uint64_t limit, std::uint64_t& out);
// trimmed_range is where |text| is once surrounding whitespace (spaces, tabs,
// line ends) is cut off: the offset of its first kept byte and the kept text.
std::pair<std::size_t, std::string_view> trimmed_range(std::string_view text);

// ---- input --------------------------------------------------------------------

// read_all reads a whole file, or standard input for "-", as raw bytes, up to
// |limit| bytes; nullopt when it cannot or the input is longer, with |error|
// naming the source, |what| (the option that named it) and the system's
// reason.
std::optional<Bytes> read_all(std::string_view what, const std::string& path, std::size_t limit,
                              std::string& error);
// split_lines cuts text at '\n'; a final newline does not start another line,
// and a line's final '\r' (CRLF line ends) is not part of the line.
std::vector<std::string> split_lines(std::span<const std::uint8_t> text);
// is_terminal: whether the standard stream |fd| (0, 1 or 2) is a terminal.
bool is_terminal(int fd);
// tool_directory is the directory of the running executable, or empty.
std::filesystem::path tool_directory();

// ---- where the tools' files are --------------------------------------------------
// An executable of the build tree finds its data in the source tree; an
// installed one only beside itself, never in a tree it was built from.

// runs_from_build_tree: this executable is the one in its build tree.
bool runs_from_build_tree();
// data_file is the absolute path of the data file |name| (ibbe_kat.json,
// FORMAT.md): the source tree's tests/vectors/ for an executable of the build
// tree, the install's share/ketvo_ibbe_provider/ for an installed one.
std::filesystem::path data_file(std::string_view name);
// installed_library is the absolute path of |name| in the library directory
// of the install that holds this executable.
std::filesystem::path installed_library(std::string_view name);

// ---- arguments ----------------------------------------------------------------

struct Option {
  std::string_view name;  // with its leading "--"
  bool takes_value;
};

// Args holds the parsed arguments of one command.
class Args {
 public:
  bool flag(std::string_view name) const { return flags_.count(std::string(name)) != 0; }
  const std::string* value(std::string_view name) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  friend std::optional<Args> parse_args(std::span<const Option> options,
                                        std::span<char* const> argv, std::string& error);
  std::set<std::string> flags_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

// parse_args accepts "--name value", "--name=value", flags, positional
// arguments and "--" (everything after it is positional). nullopt with
// |error| for an unknown option, a missing value, a value given to a flag and
// an option given twice. An unknown --NAME for which there is --NAME-file
// points to that option.
std::optional<Args> parse_args(std::span<const Option> options, std::span<char* const> argv,
                               std::string& error);

// asks_for: whether one of |names| is among the arguments before a "--".
bool asks_for(std::span<char* const> argv, std::span<const std::string_view> names);

// usage_error prints "WHO: MESSAGE" and "Try 'WHO --help'." on standard error
// and returns kExitUsage; |who| is the program and, for ketvo-ibbe, the
// command ("ketvo-ibbe extract").
int usage_error(std::string_view who, std::string_view message);
// print_error prints one line on standard error.
void print_error(std::string_view text);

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

// ---- output -------------------------------------------------------------------

void print(std::string_view text);
void print_line(std::string_view text);
// finish_output flushes standard output: kExitOk, or kExitRefused after a
// message naming |who| when it could not be written.
int finish_output(std::string_view who);

}  // namespace ketvo_cli
