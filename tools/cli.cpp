// SPDX-License-Identifier: Apache-2.0
#include "cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ketvo_cli {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void print_error(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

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

std::optional<Bytes> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(hex[2 * i]);
    const int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string trim_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::optional<Bytes> read_all(std::string_view command, std::string_view what,
                              const std::string& path, std::size_t limit) {
  const std::string prefix = std::string(kProgram) + " " + std::string(command) + ": ";
  const bool from_stdin = path == "-";
  const std::string source =
      (from_stdin ? std::string("standard input") : path) + " (" + std::string(what) + ")";
  std::unique_ptr<std::FILE, FileClose> owned;
  std::FILE* in = stdin;
  if (!from_stdin) {
    owned.reset(std::fopen(path.c_str(), "rb"));
    if (!owned) {
      print_error(prefix + "cannot open " + source + ": " + std::strerror(errno));
      return std::nullopt;
    }
    in = owned.get();
  }
  Bytes data;
  std::uint8_t chunk[4096];
  std::size_t got = 0;
  errno = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    if (data.size() + got > limit) {
      print_error(prefix + source + " is longer than " + std::to_string(limit) + " bytes");
      return std::nullopt;
    }
    data.insert(data.end(), chunk, chunk + got);
  }
  if (std::ferror(in)) {
    print_error(prefix + "cannot read " + source + ": " +
                (errno != 0 ? std::strerror(errno) : "read error"));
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
    line.clear();
  };
  for (std::uint8_t b : text) {
    if (b == '\n') {
      finish_line();
    } else {
      line.push_back(static_cast<char>(b));
    }
  }
  if (!line.empty()) finish_line();
  return lines;
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

std::string format_help(std::span<const HelpLine> lines) {
  constexpr std::size_t kIndent = 2;
  constexpr std::size_t kTextColumn = 24;
  const std::string continuation(kTextColumn, ' ');
  std::string out;
  for (const HelpLine& line : lines) {
    out.append(kIndent, ' ');
    out += line.name;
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

const std::string* Args::value(std::string_view name) const {
  const auto it = values_.find(std::string(name));
  return it == values_.end() ? nullptr : &it->second;
}

std::optional<Args> parse_args(std::string_view command, std::span<const Option> options,
                               std::span<char* const> argv) {
  Args args;
  bool options_done = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    if (options_done || arg == "-" || !arg.starts_with("-")) {
      args.positional_.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const Option* option = find_option(options, name);
    if (option == nullptr) {
      usage_error(command, unknown_option_message(options, name));
      return std::nullopt;
    }
    const std::string key(name);
    if (args.flags_.count(key) != 0 || args.values_.count(key) != 0) {
      usage_error(command, "option " + key + " given twice");
      return std::nullopt;
    }
    if (!option->takes_value) {
      if (equals != std::string_view::npos) {
        usage_error(command, "option " + key + " takes no value");
        return std::nullopt;
      }
      args.flags_.insert(key);
    } else if (equals != std::string_view::npos) {
      args.values_[key] = std::string(arg.substr(equals + 1));
    } else if (i + 1 < argv.size()) {
      args.values_[key] = argv[++i];
    } else {
      usage_error(command, "option " + key + " needs a value");
      return std::nullopt;
    }
  }
  return args;
}

int usage_error(std::string_view command, std::string_view message) {
  const std::string prefix =
      command.empty() ? std::string(kProgram) : std::string(kProgram) + " " + std::string(command);
  print_error(prefix + ": " + std::string(message));
  print_error("Try '" + prefix + " --help'.");
  return kExitUsage;
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void print_line(std::string_view text) {
  print(text);
  std::fputc('\n', stdout);
}

int finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    print_error(std::string(kProgram) + ": cannot write standard output");
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace ketvo_cli
