// SPDX-License-Identifier: Apache-2.0
// OutputFile: a file that a tool writes once its work is done (a report, the
// vectors, a header), opened while the options are checked, so that a path
// that cannot be written is found before any work and named with the
// system's reason, and a file the tool created is removed again when the
// work fails.
#pragma once

#include <string>

namespace ketvo_cli {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // open opens |path| for writing, creating it with |mode| (less the umask)
  // when it does not exist but leaving an existing file's contents until
  // replace(); false with |error| ("cannot write PATH: reason") when the
  // system refuses.
  bool open(const std::string& path, std::string& error, unsigned mode = 0666);
  // replace makes |text| the whole file and closes it; false with |error|.
  bool replace(const std::string& text, std::string& error);
  // discard closes the file, and removes it when open() created it; the
  // destructor does the same for a file that replace() never wrote.
  void discard();

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
};

}  // namespace ketvo_cli
