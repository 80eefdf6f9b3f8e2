// SPDX-License-Identifier: Apache-2.0
// The field's product paths (mulx with two carry chains, portable C) for
// tests that run the same checks on each path this build and CPU can run.
// Only for tests linked with the library's objects.
#pragma once

#include <vector>

#include "scalar_field.h"

namespace ketvo_test {

inline const char* field_path_name(ketvo::FieldPath path) {
  return path == ketvo::FieldPath::kMulxAdx ? "mulx-adx" : "portable";
}

// Every path that runs here: the portable one always, mulx where the CPU
// has BMI2 and ADX and the build has not forced the portable code.
inline std::vector<ketvo::FieldPath> runnable_field_paths() {
  std::vector<ketvo::FieldPath> paths;
  for (const ketvo::FieldPath path : {ketvo::FieldPath::kMulxAdx, ketvo::FieldPath::kPortable}) {
    if (ketvo::field_path_available(path)) paths.push_back(path);
  }
  return paths;
}

// SelectedFieldPath makes the field compute on |path| for its scope and
// puts the path before it back at the end. |path| must be runnable.
class SelectedFieldPath {
 public:
  explicit SelectedFieldPath(ketvo::FieldPath path) : before_(ketvo::field_path()) {
    selected_ = ketvo::field_select_path(path) == 0;
  }
  ~SelectedFieldPath() { ketvo::field_select_path(before_); }
  SelectedFieldPath(const SelectedFieldPath&) = delete;
  SelectedFieldPath& operator=(const SelectedFieldPath&) = delete;
  bool selected() const { return selected_; }

 private:
  ketvo::FieldPath before_;
  bool selected_ = false;
};

}  // namespace ketvo_test
