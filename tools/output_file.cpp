// SPDX-License-Identifier: Apache-2.0
#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ketvo_cli {
namespace {

// Reads errno, so it must run before another call can overwrite the failure's value.
std::string reason(const std::string& path) {
  return "cannot write " + path + ": " + std::strerror(errno);
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string& error, unsigned mode) {
  discard();
  path_ = path;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0 && errno == ENOENT) {
    // O_EXCL ensures created_ is set only for a file made here; if another process creates the
    // path between the two opens, this fails with EEXIST, and discard() never unlinks that file.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    created_ = fd_ >= 0;
  }
  if (fd_ < 0) {
    error = reason(path);
    return false;
  }
  return true;
}

bool OutputFile::replace(const std::string& text, std::string& error) {
  if (fd_ < 0) {
    error = "cannot write " + path_ + ": not open";
    return false;
  }
  bool ok = ftruncate(fd_, 0) == 0;
  // pwrite may write less than asked: with 10 bytes and 4 written, the next pass writes 6 at
  // offset 4.
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A zero return sets no errno, so reason() would otherwise report a stale one.
    if (n == 0) errno = EIO;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (!ok) error = reason(path_);
  const int fd = fd_;
  fd_ = -1;
  created_ = false;
  // close can report a delayed write error; an earlier failure keeps its own message.
  if (close(fd) != 0 && ok) {
    error = reason(path_);
    ok = false;
  }
  return ok;
}

void OutputFile::discard() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  if (created_) unlink(path_.c_str());
  created_ = false;
}

}  // namespace ketvo_cli
