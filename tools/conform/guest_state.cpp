// SPDX-License-Identifier: Apache-2.0
// Reading the host's state into a Snapshot: /proc and the C library.
#include "guest_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

extern char** environ;

namespace conform::guest {
namespace {

// glibc marks every disposition it installs with its own return path,
// Linux's SA_RESTORER (which its headers do not name); no host asks for it.
#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
constexpr int kLibraryFlags = 0x04000000;
#else
constexpr int kLibraryFlags = 0;
#endif

std::string system_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// --- Reading /proc ---

struct DirClose {
  void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirClose>;

class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::optional<long> number_of(const char* name) {
  long n = 0;
  const char* end = name + std::strlen(name);
  const auto [at, ec] = std::from_chars(name, end, n);
  if (ec != std::errc() || at != end || at == name) return std::nullopt;
  return n;
}

// read_text reads a small file of /proc whole; nullopt when it cannot.
std::optional<std::string> read_text(const std::string& path) {
  const OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string text;
  char chunk[512];
  for (;;) {
    const ssize_t n = read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

// each_entry calls |visit| with the number and name of every numbered entry
// of |path| and the directory's own descriptor, or notes |path| unreadable.
template <typename Visit>
void each_entry(const char* path, Snapshot& out, Visit visit) {
  const Dir dir(opendir(path));
  if (!dir) {
    out.unreadable.push_back(system_error(path));
    return;
  }
  while (const dirent* entry = readdir(dir.get())) {
    const std::optional<long> n = number_of(entry->d_name);
    if (n) visit(*n, entry->d_name, dirfd(dir.get()));
  }
}

void read_descriptors(Snapshot& out) {
  each_entry("/proc/self/fd", out, [&](long fd, const char* name, int own) {
    if (fd == own) return;
    char target[4096];
    const ssize_t n = readlinkat(own, name, target, sizeof target);
    out.descriptors.push_back(
        Item{fd, n < 0 ? "?" : std::string(target, static_cast<std::size_t>(n))});
  });
}

void read_threads(Snapshot& out) {
  each_entry("/proc/self/task", out, [&](long tid, const char* name, int) {
    std::string comm = read_text("/proc/self/task/" + std::string(name) + "/comm").value_or("?");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    out.threads.push_back(Item{tid, std::move(comm)});
  });
}

// --- Signals ---

std::uint64_t mask_of(const sigset_t& set) {
  std::uint64_t mask = 0;
  for (int s = 1; s <= kSignalsInMasks && s < NSIG; ++s) {
    if (sigismember(&set, s) == 1) mask |= std::uint64_t{1} << (s - 1);
  }
  return mask;
}

void read_signals(Snapshot& out) {
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    struct sigaction action {};
    if (sigaction(s, nullptr, &action) != 0) continue;
    const bool info = (action.sa_flags & SA_SIGINFO) != 0;
    const auto handler = info ? reinterpret_cast<std::uintptr_t>(action.sa_sigaction)
                              : reinterpret_cast<std::uintptr_t>(action.sa_handler);
    out.dispositions.push_back(
        Disposition{s, handler, action.sa_flags & ~kLibraryFlags, mask_of(action.sa_mask)});
  }
  sigset_t blocked;
  sigemptyset(&blocked);
  if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0) {
    out.blocked = mask_of(blocked);
  } else {
    out.unreadable.push_back("the blocked signals");
  }
}

// --- Locale ---

struct Category {
  int id;
  const char* name;
};
constexpr Category kCategories[] = {
    {LC_CTYPE, "LC_CTYPE"},
    {LC_NUMERIC, "LC_NUMERIC"},
    {LC_TIME, "LC_TIME"},
    {LC_COLLATE, "LC_COLLATE"},
    {LC_MONETARY, "LC_MONETARY"},
    {LC_MESSAGES, "LC_MESSAGES"},
#ifdef LC_PAPER
    {LC_PAPER, "LC_PAPER"},
    {LC_NAME, "LC_NAME"},
    {LC_ADDRESS, "LC_ADDRESS"},
    {LC_TELEPHONE, "LC_TELEPHONE"},
    {LC_MEASUREMENT, "LC_MEASUREMENT"},
    {LC_IDENTIFICATION, "LC_IDENTIFICATION"},
#endif
};

void read_locale(Snapshot& out) {
  for (const Category& c : kCategories) {
    const char* name = setlocale(c.id, nullptr);
    out.locale.push_back(LocaleName{c.name, name != nullptr ? name : "?"});
  }
  const locale_t own = uselocale(static_cast<locale_t>(nullptr));
  if (own == LC_GLOBAL_LOCALE) return;
  for (const Category& c : kCategories) {
    const char* name = nl_langinfo_l(NL_LOCALE_NAME(c.id), own);
    out.thread_locale.push_back(LocaleName{c.name, name != nullptr ? name : "?"});
  }
}

// --- Environment, umask, working directory ---

void read_environment(Snapshot& out) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    out.environment.emplace_back(*entry);
  }
  std::sort(out.environment.begin(), out.environment.end());
}

void read_umask(Snapshot& out) {
  // /proc shows it without setting it; otherwise umask() sets it for a moment.
  const std::optional<std::string> status = read_text("/proc/self/status");
  const std::size_t at = status ? status->find("\nUmask:") : std::string::npos;
  if (at != std::string::npos) {
    out.umask = static_cast<unsigned>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
    return;
  }
  const mode_t mask = umask(077);
  umask(mask);
  out.umask = static_cast<unsigned>(mask);
}

void read_working_directory(Snapshot& out) {
  std::string path(256, '\0');
  while (getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) {
      out.unreadable.push_back(system_error("the working directory"));
      return;
    }
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  out.working_directory = std::move(path);
}

}  // namespace

Snapshot take_snapshot() {
  Snapshot s;
  // Every descriptor the other readers open is closed again before the
  // descriptors are listed.
  read_threads(s);
  read_umask(s);
  read_descriptors(s);
  read_signals(s);
  read_locale(s);
  read_environment(s);
  read_working_directory(s);
  return s;
}

}  // namespace conform::guest
