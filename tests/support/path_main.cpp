// SPDX-License-Identifier: Apache-2.0
// The main() of test binaries that run whole on chosen paths of the library:
// --sha256-path=sha-extensions|openssl picks the SHA-256 compression and
// --field-path=mulx-adx|portable the field's products (ctest registers each
// binary once per choice). On a CPU or build without a chosen path every
// test is skipped, and says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "field_paths.h"
#include "sha256_paths.h"

namespace {

class PathUnavailable : public testing::Environment {
 public:
  explicit PathUnavailable(std::string name) : name_(std::move(name)) {}
  void SetUp() override { GTEST_SKIP() << "path " << name_ << " does not run here"; }

 private:
  std::string name_;
};

// The value of |option| in |arg| ("--option=value"), or null.
const char* value_of(const char* arg, const char* option) {
  const std::size_t len = std::strlen(option);
  return std::strncmp(arg, option, len) == 0 ? arg + len : nullptr;
}

// Selects the SHA-256 path named |name|: 0, 1 when it does not run here, or
// 2 for a name that is no path.
int select_sha256_path(const std::string& name) {
  for (const ketvo::Sha256Path path :
       {ketvo::Sha256Path::kShaExtensions, ketvo::Sha256Path::kOpenSsl}) {
    if (name != ketvo_test::sha256_path_name(path)) continue;
    if (ketvo::sha256_select_path(path) != 0) return 1;
    return ketvo::sha256_path() == path ? 0 : 2;
  }
  return 2;
}

int select_field_path(const std::string& name) {
  for (const ketvo::FieldPath path : {ketvo::FieldPath::kMulxAdx, ketvo::FieldPath::kPortable}) {
    if (name != ketvo_test::field_path_name(path)) continue;
    if (ketvo::field_select_path(path) != 0) return 1;
    return ketvo::field_path() == path ? 0 : 2;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    int status = 0;
    std::string name;
    if (const char* v = value_of(argv[i], "--sha256-path=")) {
      name = std::string("SHA-256 ") + v;
      status = select_sha256_path(v);
    } else if (const char* f = value_of(argv[i], "--field-path=")) {
      name = std::string("field ") + f;
      status = select_field_path(f);
    } else {
      continue;
    }
    if (status == 2) {
      std::fprintf(stderr, "unknown or unselectable %s path\n", name.c_str());
      return 2;
    }
    if (status == 1) testing::AddGlobalTestEnvironment(new PathUnavailable(name));
  }
  return RUN_ALL_TESTS();
}
