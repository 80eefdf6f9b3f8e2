// SPDX-License-Identifier: Apache-2.0
// OutputFile: a file that a tool writes once its work is done (a report, the
// vectors, a header), opened while the options are checked, so that a path
// that cannot be written is found before any work and named with the
// system's reason, and a file the tool created is removed again when the
// work fails. A path that is no regular file (a pipe, a terminal, a device,
// the /dev/fd/N of a shell's process substitution) is written as a stream,
// and one that leads to the tool's own standard output (/dev/stdout, say) is
// written through it, in order with everything else the tool prints there.
#pragma once

#include <sys/types.h>

#include <string>

namespace ketvo_cli {

class OutputFile {
 public:
  // Who may read a regular file that the tool writes.
  enum class Readers {
    kAnyone,     // a new file gets 0666 less the umask; an existing one keeps its mode
    kOwnerOnly,  // a new file gets 0600 less the umask; an existing one is made 0600
  };

  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // open opens |path| for writing, creating it when it does not exist but
  // leaving an existing file's contents until replace(); false with |error|
  // ("cannot write PATH: reason") when the system refuses. With kOwnerOnly
  // an existing regular file is made 0600 here, before any work, and one
  // that cannot be is refused; a stream keeps its mode.
  bool open(const std::string& path, std::string& error, Readers readers = Readers::kAnyone);
  // open_standard_output makes the tool's standard output the file, as "-"
  // names it on a command line.
  void open_standard_output();
  // replace makes |text| the whole file (for a stream: writes it) and closes
  // it; false with |error|.
  bool replace(const std::string& text, std::string& error);
  // discard closes the file, and removes it when open() created it; the
  // destructor does the same for a file that replace() never wrote.
  void discard();

  bool is_open() const { return kind_ != Kind::kClosed; }
  bool is_standard_output() const { return kind_ == Kind::kStandardOutput; }
  // same_regular_file: both are open on one regular file, by whatever paths.
  bool same_regular_file(const OutputFile& other) const;
  const std::string& path() const { return path_; }

 private:
  enum class Kind { kClosed, kRegular, kStream, kStandardOutput };

  bool refuse(std::string& error, const std::string& what);
  bool write_standard_output(const std::string& text, std::string& error);
  bool write_descriptor(const std::string& text, std::string& error);

  std::string path_;
  Kind kind_ = Kind::kClosed;
  int fd_ = -1;
  bool created_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace ketvo_cli
