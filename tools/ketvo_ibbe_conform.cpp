// SPDX-License-Identifier: Apache-2.0
// ketvo-ibbe-conform: checks a backend of the family against this library,
// the reference. See `ketvo-ibbe-conform --help`. Exit status: 0 every group
// passed, 1 some group failed, 2 a usage error or a candidate (or reference)
// that cannot be loaded at all.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli.h"
#include "conform/heap_count.h"
#include "conform/options.h"
#include "conform/provider_library.h"
#include "conform/random_cases.h"
#include "conform/run_groups.h"
#include "conform/vectors_writer.h"
#include "explore/explore_mode.h"
#include "kat_file.h"
#include "output_file.h"

namespace {

using ketvo_cli::kExitOk;

// ---- before the run ---------------------------------------------------------------

std::unique_ptr<conform::ProviderLibrary> load_reference(const std::string& path,
                                                         std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "no reference library at " + path + "; give --reference PATH";
    return nullptr;
  }
  auto reference = conform::ProviderLibrary::open(path, error);
  if (!reference) {
    error = "cannot load the reference " + path + ": " + error;
    return nullptr;
  }
  if (!reference->missing().empty()) {
    error = "the reference " + path + " lacks " + reference->missing().front();
    return nullptr;
  }
  return reference;
}

int print_version() {
  std::string text = conform::program_name() + " " + KETVO_CONFORM_TOOL_VERSION +
                     "\nchecks backends of ABI version " + std::to_string(KETVO_IBBE_ABI_VERSION) +
                     " against the reference\n";
  std::string error;
  const std::string path = conform::default_reference();
  const auto reference = load_reference(path, error);
  text += reference ? "reference: " + path + " (ABI version " +
                          std::to_string(reference->api().abi_version()) + ")\n"
                    : "reference: none; " + error + "\n";
  ketvo_cli::print(text);
  return ketvo_cli::finish_output(conform::program_name());
}

// check_vectors reads and parses the known-answer file before any group
// runs, the one given as well as the one found. A run on a candidate always
// has one: without the file that belongs beside the tool, exact agreement
// would pass on no known answers. --explore and --replay read none.
int check_vectors(const conform::Options& o) {
  if (o.explore > 0 || !o.replay.empty()) return -1;
  if (o.vectors.empty() && !o.candidate.empty()) {
    return conform::refuse("no known-answer file at " + conform::default_vectors_place() +
                           ", where this tool's installation keeps it; give --vectors FILE");
  }
  if (o.vectors.empty()) return -1;
  std::string error;
  if (!ketvo_kat::load_kat_file(o.vectors, error)) {
    return conform::refuse((o.vectors_given ? "--vectors: " : "the known-answer file: ") + error);
  }
  return -1;
}

int write_vectors(const conform::Options& o, const conform::ProviderLibrary& reference,
                  ketvo_cli::OutputFile& file) {
  const conform::GroupConfig config = conform::group_config(o);
  const conform::RandomConfig random{config.seed, o.seed_hex, o.random, std::nullopt, true};
  std::string error;
  const std::optional<conform::VectorsFile> vectors =
      conform::vectors_file(reference.api(), config, random, error);
  if (!vectors || !file.replace(vectors->text, error)) return conform::refuse(error);
  // Standard output holds the vectors alone when they are written there.
  std::FILE* const said = file.is_standard_output() ? stderr : stdout;
  std::fprintf(said, "ketvo-ibbe-conform: wrote %zu calls and %zu broadcasts to %s\n",
               vectors->calls, vectors->broadcasts, o.write_vectors.c_str());
  std::fflush(said);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything loads OpenSSL: its allocator is counted from the start.
  conform::heap::start();
  const std::span<char* const> argv_tail(argv + (argc > 0 ? 1 : 0), argc > 1 ? argc - 1 : 0);
  constexpr std::string_view kHelp[] = {"--help", "-h"};
  constexpr std::string_view kVersion[] = {"--version"};
  if (ketvo_cli::asks_for(argv_tail, kHelp)) {
    conform::print_help();
    return ketvo_cli::finish_output(conform::program_name());
  }
  if (ketvo_cli::asks_for(argv_tail, kVersion)) return print_version();
  conform::Options options;
  if (int s = conform::read_command_line(argv_tail, options); s >= 0) return s;
  std::string error;
  const auto reference = load_reference(options.reference, error);
  if (!reference) return conform::refuse(error);
  if (int s = check_vectors(options); s >= 0) return s;
  conform::OutputFiles files;
  if (!files.open(options, error)) return conform::refuse(error);

  if (!options.write_vectors.empty()) {
    if (int s = write_vectors(options, *reference, files.vectors); s >= 0) return s;
    if (options.candidate.empty()) return kExitOk;
  }
  if (options.explore > 0 || !options.replay.empty()) {
    return conform::explore::explore_or_replay(options, *reference, files);
  }
  return conform::run_groups(options, *reference, files);
}
