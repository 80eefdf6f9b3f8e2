// SPDX-License-Identifier: Apache-2.0
// The command line of ketvo-ibbe-conform: its options, checked and with the
// defaults filled in before anything runs, its help and its messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "output_file.h"

namespace conform {

struct Options {
  std::string candidate;
  std::string reference;
  bool reference_given = false;
  std::string vectors;  // the known-answer file; empty only without a candidate
  bool vectors_given = false;
  bool exact = false;
  std::string seed_hex;
  std::uint32_t max_size = 0;
  unsigned threads = 0;  // 0: more threads than processors
  std::uint64_t random = 0;
  std::optional<std::uint64_t> random_case;
  int timeout = 10;
  std::size_t longest_label = 65535;  // of the block-boundary round trips
  std::string json;
  std::string junit;
  std::string write_vectors;
  std::uint64_t explore = 0;  // seconds; 0 for none
  std::string corpus;
  unsigned jobs = 1;
  std::string replay;
};

// OutputFiles are the files the run writes, all opened before anything runs.
struct OutputFiles {
  ketvo_cli::OutputFile json;
  ketvo_cli::OutputFile junit;
  ketvo_cli::OutputFile vectors;

  // open opens every file that |o| names ("-" is standard output); on a
  // refusal it removes the ones it created and says why.
  bool open(const Options& o, std::string& error) {
    for (auto [path, file] :
         {std::pair{&o.write_vectors, &vectors}, {&o.json, &json}, {&o.junit, &junit}}) {
      if (*path == "-") {
        file->open_standard_output();
        continue;
      }
      if (path->empty() || file->open(*path, error)) continue;
      vectors.discard();
      json.discard();
      junit.discard();
      return false;
    }
    return true;
  }
  // to_standard_output: a file writes standard output, which then holds it
  // alone; the run's lines go to standard error.
  bool to_standard_output() const {
    return json.is_standard_output() || junit.is_standard_output() || vectors.is_standard_output();
  }
};

// read_command_line turns |arguments| (those after the program's name) into
// |options|, the reference and the known-answer file found where none is
// given: the exit status of a usage error, after saying what is wrong, or
// -1 to go on.
int read_command_line(std::span<char* const> arguments, Options& options);

void print_help();

// default_reference is the library this tool checks against when
// --reference is not given: beside an installed tool, the installed library;
// in the build tree, the tree's own. An installed tool never looks into a
// build tree.
std::string default_reference();
// default_vectors_place: where the known-answer file is looked for when
// --vectors is not given.
std::string default_vectors_place();

// Messages on standard error. refuse: an operator's mistake found before any
// group runs, exit status 2 and never the candidate's failure; usage: the
// same, with a pointer to --help; note: a remark.
int refuse(const std::string& message);
int usage(const std::string& message);
void note(const std::string& message);
std::string program_name();

}  // namespace conform
