// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace conform {

Progress::Progress() : on_(isatty(STDERR_FILENO) == 1) {}

void Progress::show(const std::string& what) {
  if (on_) std::fprintf(stderr, "\r\033[K%s", what.c_str());
}

void Progress::show_work(const std::string& head, const GroupProgress& p) {
  char text[160];
  std::snprintf(text, sizeof text, "%s: %llu calls, %llu labels, %.1f s of %.1f s", head.c_str(),
                static_cast<unsigned long long>(p.calls), static_cast<unsigned long long>(p.labels),
                p.charged_seconds, p.limit_seconds);
  show(text);
}

void Progress::clear() {
  if (on_) std::fprintf(stderr, "\r\033[K");
}

}  // namespace conform
