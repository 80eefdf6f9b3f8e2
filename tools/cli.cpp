// SPDX-License-Identifier: Apache-2.0
#include "cli.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ketvo_cli {
namespace {

// Common plumbing for command-line tools: hex and line decoding, bounded file reading, paths
// relative to the running executable, option parsing, help layout and output. decode_hex, read_all
// and parse_args return an empty optional on bad input and put the reason in a string of the
// caller, who decides how to report it, for example through usage_error. print and print_line
// ignore write failures, so finish_output has to run after them to turn a failure into an exit
// status.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// character_name shows one character of a text that should have been hex.
std::string character_name(char c) {
  switch (c) {
    case ' ':
      return "a space";
    case '\t':
      return "a tab";
    case '\r':
      return "a carriage return";
    default:
      break;
  }
  // Going through unsigned char keeps bytes of 0x80 and above from becoming negative where char is
  // signed, so they fail the printable test and print as two hex digits.
  const auto u = static_cast<unsigned char>(c);
  if (u > 0x20 && u < 0x7f) return std::string("'") + c + "'";
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02x", u);
  return text;
}

// Lets a unique_ptr close the file on every return path of read_all. Standard input is never put
// in the owner, so it stays open.
struct FileClose {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

const Option* find_option(std::span<const Option> options, std::string_view name) {
  for (const Option& option : options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// unknown_option_message names the option and, when the command reads that
// value from a file instead (--seed and --seed-file, --user-key and
// --user-key-file), points to the file option.
std::string unknown_option_message(std::span<const Option> options, std::string_view name) {
  std::string message = "unknown option " + std::string(name);
  const std::string file_option = std::string(name) + "-file";
  if (find_option(options, file_option) != nullptr) {
    message += "; use " + file_option +
               " PATH|-: the value is read from a file, never from the command line";
  }
  return message;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

// Follows the rules of decode_hex but drops the reason. Empty text gives an empty vector, not a
// failure.
std::optional<Bytes> from_hex(std::string_view hex) {
  std::string unused;
  return decode_hex(hex, 0, unused);
}

// Checks the prefix, then the digits, then the length, and writes |problem| only on failure.
// |offset_base| is added to reported positions: for text that began 3 characters into its source,
// a bad character at index 2 is reported at offset 5.
std::optional<Bytes> decode_hex(std::string_view hex, std::size_t offset_base,
                                std::string& problem) {
  if (hex.size() >= 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) {
    problem = "it starts with " + std::string(hex.substr(0, 2)) + "; give the digits alone";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (hex_digit(hex[i]) >= 0) continue;
    const std::string at = " at offset " + std::to_string(offset_base + i);
    problem = hex[i] == '\n' ? "a line break" + at + " inside the hex text; give one value"
                             : character_name(hex[i]) + at + " is not a hex digit";
    return std::nullopt;
  }
  if (hex.size() % 2 != 0) {
    problem = "odd length (" + std::to_string(hex.size()) + " digits; two make a byte)";
    return std::nullopt;
  }
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The scan above ruled out -1 from hex_digit, and the even length makes both indexes valid.
    // "4f" gives 4 << 4 | 15 = 0x4f.
    out[i] = static_cast<std::uint8_t>(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
  }
  return out;
}

bool parse_decimal(std::string_view text, std::uint64_t limit, std::uint64_t& out) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// The first member counts the leading characters removed, which suits the |offset_base| of
// decode_hex. The view points into the caller's text and must not outlive it. Two spaces before
// "ab" give {2, "ab"}; blank text gives its full size and an empty view.
std::pair<std::size_t, std::string_view> trimmed_range(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  text.remove_prefix(start);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return {start, text};
}

std::optional<Bytes> read_all(std::string_view what, const std::string& path, std::size_t limit,
                              std::string& error) {
  const bool from_stdin = path == "-";
  const std::string source =
      (from_stdin ? std::string("standard input") : path) + " (" + std::string(what) + ")";
  std::unique_ptr<std::FILE, FileClose> owned;
  std::FILE* in = stdin;
  if (!from_stdin) {
    owned.reset(std::fopen(path.c_str(), "rb"));
    if (!owned) {
      error = "cannot open " + source + ": " + std::strerror(errno);
      return std::nullopt;
    }
    in = owned.get();
  }
  Bytes data;
  std::uint8_t chunk[4096];
  std::size_t got = 0;
  // Cleared so that a stale value from an earlier call is not reported as the cause of a read
  // error.
  errno = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    // Tested before the append, so data never grows past |limit|. Input of exactly |limit| bytes
    // is accepted.
    if (data.size() + got > limit) {
      error = source + " is longer than " + std::to_string(limit) + " bytes";
      return std::nullopt;
    }
    data.insert(data.end(), chunk, chunk + got);
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  if (std::ferror(in)) {
    error = "cannot read " + source + ": " + (errno != 0 ? std::strerror(errno) : "read error");
    return std::nullopt;
  }
  return data;
}

std::vector<std::string> split_lines(std::span<const std::uint8_t> text) {
  std::vector<std::string> lines;
  std::string line;
  auto finish_line = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // A moved-from string has an unspecified value, so it is emptied before the next line is
    // collected.
    line.clear();
  };
  for (std::uint8_t b : text) {
    if (b == '\n') {
      finish_line();
    } else {
      line.push_back(static_cast<char>(b));
    }
  }
  // Adds only a last line that lacks its line break, so "a\nb" and "a\nb\n" both give two lines
  // and empty text gives none.
  if (!line.empty()) finish_line();
  return lines;
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

// Reads the kernel's link to the running executable, so the result does not depend on the working
// directory or argv[0]. An empty path means the link could not be read.
std::filesystem::path tool_directory() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

bool runs_from_build_tree() {
  std::error_code ec;
  // Compares the directories themselves, not their spelling, so a symbolic link to the build
  // directory matches too. An error, such as a missing directory, counts as false.
  return std::filesystem::equivalent(tool_directory(), KETVO_TOOLS_BUILD_DIR, ec);
}

std::filesystem::path data_file(std::string_view name) {
  if (runs_from_build_tree()) return std::filesystem::path(KETVO_TOOLS_SOURCE_DATA_DIR) / name;
  return (tool_directory() / KETVO_TOOLS_BIN_TO_DATA / name).lexically_normal();
}

std::filesystem::path installed_library(std::string_view name) {
  // lexically_normal folds ".." in the text alone, so the file need not exist for a path to be
  // returned.
  return (tool_directory() / KETVO_TOOLS_BIN_TO_LIB / name).lexically_normal();
}

std::string format_help(std::span<const HelpLine> lines) {
  constexpr std::size_t kIndent = 2;
  constexpr std::size_t kTextColumn = 24;
  const std::string continuation(kTextColumn, ' ');
  std::string out;
  for (const HelpLine& line : lines) {
    out.append(kIndent, ' ');
    out += line.name;
    // At least two spaces must separate name and text. A 20-character name just fits, as 2 + 20 +
    // 2 = 24; a 21-character one puts its text on the next line.
    if (kIndent + line.name.size() + 2 > kTextColumn) {
      out += "\n" + continuation;
    } else {
      out.append(kTextColumn - kIndent - line.name.size(), ' ');
    }
    for (char c : line.text) {
      out.push_back(c);
      if (c == '\n') out += continuation;
    }
    out.push_back('\n');
  }
  return out;
}

// Null means the option was not given, which differs from an empty value. The pointer leads into
// this Args and is valid only while it lives.
const std::string* Args::value(std::string_view name) const {
  const auto it = values_.find(std::string(name));
  return it == values_.end() ? nullptr : &it->second;
}

std::optional<Args> parse_args(std::span<const Option> options, std::span<char* const> argv,
                               std::string& error) {
  Args args;
  bool options_done = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" counts as positional here, as does everything after "--", even if it looks like
    // an option.
    if (options_done || arg == "-" || !arg.starts_with("-")) {
      args.positional_.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    // Without '=' the position is npos, and substr then yields the whole argument.
    const std::string_view name = arg.substr(0, equals);
    const Option* option = find_option(options, name);
    if (option == nullptr) {
      error = unknown_option_message(options, name);
      return std::nullopt;
    }
    const std::string key(name);
    if (args.flags_.count(key) != 0 || args.values_.count(key) != 0) {
      error = "option " + key + " given twice";
      return std::nullopt;
    }
    if (!option->takes_value) {
      if (equals != std::string_view::npos) {
        error = "option " + key + " takes no value";
        return std::nullopt;
      }
      args.flags_.insert(key);
    } else if (equals != std::string_view::npos) {
      // Splits at the first '=' only, so "--name=a=b" keeps "a=b" and "--name=" gives an empty
      // value.
      args.values_[key] = std::string(arg.substr(equals + 1));
    } else if (i + 1 < argv.size()) {
      // Takes the next argument whatever it looks like, so "-" can be a value and a "--" here does
      // not end the options.
      args.values_[key] = argv[++i];
    } else {
      error = "option " + key + " needs a value";
      return std::nullopt;
    }
  }
  return args;
}

// Looks at the raw arguments without an option table, so it can answer even where parse_args would
// fail. Only whole arguments match, and the search ends at "--".
bool asks_for(std::span<char* const> argv, std::span<const std::string_view> names) {
  for (const char* arg : argv) {
    const std::string_view a = arg;
    if (a == "--") return false;
    if (std::find(names.begin(), names.end(), a) != names.end()) return true;
  }
  return false;
}

void print_error(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

int usage_error(std::string_view who, std::string_view message) {
  print_error(std::string(who) + ": " + std::string(message));
  print_error("Try '" + std::string(who) + " --help'.");
  return kExitUsage;
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void print_line(std::string_view text) {
  print(text);
  std::fputc('\n', stdout);
}

int finish_output(std::string_view who) {
  // Buffered text may fail only when flushed, while ferror still remembers a failure from an
  // earlier print.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    print_error(std::string(who) + ": cannot write standard output");
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace ketvo_cli
