// SPDX-License-Identifier: Apache-2.0
// How every command of ketvo-ibbe answers and fails.
#include "command.h"

namespace ketvo_ibbe_tool {
namespace {

// fail prints "WHO: MESSAGE" on standard error and, with --json, the error
// object on standard output.
int fail(const Invocation& in, std::string_view message, std::string_view library_message,
         int exit_status) {
  ketvo_cli::print_error(in.who + ": " + std::string(message));
  if (in.json) {
    ketvo_cli::print_line(
        ketvo_json::dump(error_object(in.command, message, library_message, exit_status)));
    // The flush puts the object out before usage_error adds its hint on standard error.
    std::fflush(stdout);
  }
  return exit_status;
}

}  // namespace

// The returned status is that of finish_output, so a command's success also depends on how
// finishing its output went.
int answer(const Invocation& in, const Json& json, std::string_view text) {
  ketvo_cli::print_line(in.json ? ketvo_json::dump(json) : text);
  return ketvo_cli::finish_output(in.who);
}

Json error_object(std::string_view command, std::string_view message,
                  std::string_view library_message, int exit_status) {
  Json error = Json::object();
  // Empty optional values leave their key out instead of writing an empty string. Strings pass
  // valid_utf8 first, as dump requires.
  if (!command.empty()) error["command"] = ketvo_json::valid_utf8(command);
  error["error"] = ketvo_json::valid_utf8(message);
  if (!library_message.empty()) error["library_message"] = ketvo_json::valid_utf8(library_message);
  error["exit_status"] = exit_status;
  return error;
}

int usage_error(const Invocation& in, std::string_view message) {
  fail(in, message, "", kExitUsage);
  // The hint goes to standard error even with --json, so standard output holds just the one
  // object.
  ketvo_cli::print_error("Try '" + in.who + " --help'.");
  return kExitUsage;
}

int refused(const Invocation& in, std::string_view message) {
  return fail(in, message, "", kExitRefused);
}

int refused_because(const Invocation& in, const ketvo::ibbe::Error& error,
                    const std::string& detail) {
  // The detail follows the library's words, as in "empty context; the blob of --blob has no
  // labels; ...", while library_message keeps the bare "empty context" for programs to match.
  const std::string message = detail.empty() ? error.message : error.message + "; " + detail;
  return fail(in, message, error.message, kExitRefused);
}

// A note leaves the exit status and standard output alone, even with --json.
void note(const Invocation& in, std::string_view text) {
  ketvo_cli::print_error(in.who + ": note: " + std::string(text));
}

}  // namespace ketvo_ibbe_tool
