// SPDX-License-Identifier: Apache-2.0
#include "guest_fingerprint.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string_view>

extern char** environ;

namespace conform::guest {
namespace {

// FNV-1a over |len| bytes, continuing |hash|.
std::uint64_t mixed(std::uint64_t hash, const void* bytes, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < len; ++i) hash = (hash ^ p[i]) * 0x100000001b3ULL;
  return hash;
}
constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ULL;

// The environment's entries, by what they say: the array may move with a
// setenv and an unsetenv that leave it as it was.
std::uint64_t environment_hash() {
  std::uint64_t hash = kHashStart;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::uint64_t h = std::hash<std::string_view>{}(*entry);
    hash = mixed(hash, &h, sizeof h);
  }
  return hash;
}

std::uint64_t locale_hash() {
  const char* global = setlocale(LC_ALL, nullptr);
  std::uint64_t hash = mixed(kHashStart, global, global != nullptr ? std::strlen(global) : 0);
  const locale_t own = uselocale(static_cast<locale_t>(nullptr));
  return mixed(hash, &own, sizeof own);
}

std::uint64_t working_directory_hash() {
  char path[4096];
  if (getcwd(path, sizeof path) == nullptr) return 0;
  return mixed(kHashStart, path, std::strlen(path));
}

// stat_fields reads the number of threads and the signal sets from the text
// of /proc/self/stat: decimal fields, counted from 1, the third the first
// after the command's closing parenthesis (a command may hold spaces).
bool stat_fields(const char* text, std::size_t len, Fingerprint& out) {
  const char* end = text + len;
  const char* at = static_cast<const char*>(memrchr(text, ')', len));
  if (at == nullptr) return false;
  // Fields counted from 1; the one after ")" is the third (the state).
  unsigned long long fields[35] = {};
  int field = 2;
  for (++at; at < end && field < 34;) {
    while (at < end && *at == ' ') ++at;
    ++field;
    unsigned long long value = 0;
    while (at < end && *at >= '0' && *at <= '9') value = value * 10 + (*at++ - '0');
    while (at < end && *at != ' ') ++at;
    fields[field] = value;
  }
  if (field < 34) return false;
  out.threads = static_cast<long>(fields[20]);
  out.blocked = fields[32];
  out.ignored = fields[33];
  out.caught = fields[34];
  return true;
}

}  // namespace

bool differs_in(Resource resource, const Fingerprint& a, const Fingerprint& b) {
  switch (resource) {
    case Resource::kDescriptors:
      return a.lowest_free_descriptor != b.lowest_free_descriptor;
    case Resource::kThreads:
      return a.threads != b.threads;
    case Resource::kSignals:
      return a.blocked != b.blocked || a.ignored != b.ignored || a.caught != b.caught;
    case Resource::kLocale:
      return a.locale != b.locale;
    case Resource::kEnvironment:
      return a.environment != b.environment;
    case Resource::kWorkingDirectory:
      return a.working_directory != b.working_directory;
    case Resource::kUmask:
      break;
  }
  return false;
}

bool rose(const Fingerprint& before, const Fingerprint& after) {
  return after.lowest_free_descriptor > before.lowest_free_descriptor ||
         after.threads > before.threads;
}

FingerprintReader::FingerprintReader() : stat_fd_(open("/proc/self/stat", O_RDONLY | O_CLOEXEC)) {}

FingerprintReader::~FingerprintReader() {
  if (stat_fd_ >= 0) close(stat_fd_);
}

std::optional<Fingerprint> FingerprintReader::read() const {
  if (stat_fd_ < 0) return std::nullopt;
  Fingerprint f;
  char text[1024];
  const ssize_t n = pread(stat_fd_, text, sizeof text, 0);
  if (n <= 0 || !stat_fields(text, static_cast<std::size_t>(n), f)) return std::nullopt;
  // The lowest free number is the one a duplicate gets.
  const int probe = fcntl(stat_fd_, F_DUPFD_CLOEXEC, 0);
  if (probe < 0) return std::nullopt;
  close(probe);
  f.lowest_free_descriptor = probe;
  f.environment = environment_hash();
  f.locale = locale_hash();
  f.working_directory = working_directory_hash();
  return f;
}

long thread_count() {
  // The task directory's link count is two more than its threads.
  struct stat st {};
  if (stat("/proc/self/task", &st) != 0 || st.st_nlink < 2) return 0;
  return static_cast<long>(st.st_nlink) - 2;
}

}  // namespace conform::guest
