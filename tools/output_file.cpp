// SPDX-License-Identifier: Apache-2.0
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ketvo_cli {
namespace {

constexpr mode_t kOwnerOnlyMode = 0600;

// Reads errno, so it must run before another call can overwrite the failure's value.
std::string reason(const std::string& path) {
  return "cannot write " + path + ": " + std::strerror(errno);
}

// opens_standard_output: |st| describes the file, pipe or terminal that the
// process's standard output is open on.
bool opens_standard_output(const struct stat& st) {
  struct stat out;
  return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string& error, Readers readers) {
  discard();
  path_ = path;
  const mode_t create_mode = readers == Readers::kOwnerOnly ? kOwnerOnlyMode : 0666;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0 && errno == ENOENT) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    created_ = fd_ >= 0;
  }
  if (fd_ < 0) {
    error = reason(path);
    return false;
  }
  kind_ = Kind::kRegular;
  struct stat st;
  if (fstat(fd_, &st) != 0) return refuse(error, reason(path));
  device_ = st.st_dev;
  inode_ = st.st_ino;
  // Written through the process's own stream, the text keeps its place
  // among the tool's other output, and a file behind standard output is
  // neither truncated nor written from its start.
  if (opens_standard_output(st)) {
    close(fd_);
    fd_ = -1;
    kind_ = Kind::kStandardOutput;
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    kind_ = Kind::kStream;
    return true;
  }
  if (readers == Readers::kOwnerOnly && !created_ && (st.st_mode & 07777) != kOwnerOnlyMode &&
      fchmod(fd_, kOwnerOnlyMode) != 0) {
    return refuse(error,
                  "cannot make " + path + " readable by its owner only: " + std::strerror(errno));
  }
  return true;
}

void OutputFile::open_standard_output() {
  discard();
  path_ = "standard output";
  kind_ = Kind::kStandardOutput;
}

bool OutputFile::replace(const std::string& text, std::string& error) {
  if (kind_ == Kind::kClosed) {
    error = "cannot write " + path_ + ": not open";
    return false;
  }
  if (kind_ == Kind::kStandardOutput) {
    kind_ = Kind::kClosed;
    return write_standard_output(text, error);
  }
  bool ok = write_descriptor(text, error);
  const int fd = fd_;
  fd_ = -1;
  kind_ = Kind::kClosed;
  created_ = false;
  if (close(fd) != 0 && ok) {
    error = reason(path_);
    ok = false;
  }
  return ok;
}

bool OutputFile::write_standard_output(const std::string& text, std::string& error) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) {
    return true;
  }
  error = "cannot write " + path_ + ": " + std::strerror(errno);
  return false;
}

// write_descriptor writes a regular file from its start, after cutting it
// to nothing, and a stream in order.
bool OutputFile::write_descriptor(const std::string& text, std::string& error) {
  const bool regular = kind_ == Kind::kRegular;
  bool ok = !regular || ftruncate(fd_, 0) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n =
        regular ? pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done))
                : write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (!ok) error = reason(path_);
  return ok;
}

bool OutputFile::same_regular_file(const OutputFile& other) const {
  return kind_ == Kind::kRegular && other.kind_ == Kind::kRegular && device_ == other.device_ &&
         inode_ == other.inode_;
}

bool OutputFile::refuse(std::string& error, const std::string& what) {
  error = what;
  discard();
  return false;
}

void OutputFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (created_) unlink(path_.c_str());
  created_ = false;
  kind_ = Kind::kClosed;
}

}  // namespace ketvo_cli
