// SPDX-License-Identifier: Apache-2.0
// The SHA-256 paths of the library (the SHA extensions, OpenSSL's
// compression) for tests that run the same checks on each path this build
// and CPU can run. Only for tests linked with the library's objects.
#pragma once

#include <string>
#include <vector>

#include "sha256_lanes.h"

namespace ketvo_test {

inline const char* sha256_path_name(ketvo::Sha256Path path) {
  return path == ketvo::Sha256Path::kShaExtensions ? "sha-extensions" : "openssl";
}

// Every path that runs here: OpenSSL's always, the SHA extensions where the
// CPU has them and the build has not forced the fallback.
inline std::vector<ketvo::Sha256Path> runnable_sha256_paths() {
  std::vector<ketvo::Sha256Path> paths;
  for (const ketvo::Sha256Path path :
       {ketvo::Sha256Path::kShaExtensions, ketvo::Sha256Path::kOpenSsl}) {
    if (ketvo::sha256_path_available(path)) paths.push_back(path);
  }
  return paths;
}

// SelectedSha256Path makes the library compress on |path| for its scope and
// puts the path before it back at the end. |path| must be runnable.
class SelectedSha256Path {
 public:
  explicit SelectedSha256Path(ketvo::Sha256Path path) : before_(ketvo::sha256_path()) {
    selected_ = ketvo::sha256_select_path(path) == 0;
  }
  ~SelectedSha256Path() { ketvo::sha256_select_path(before_); }
  SelectedSha256Path(const SelectedSha256Path&) = delete;
  SelectedSha256Path& operator=(const SelectedSha256Path&) = delete;
  bool selected() const { return selected_; }

 private:
  ketvo::Sha256Path before_;
  bool selected_ = false;
};

}  // namespace ketvo_test
