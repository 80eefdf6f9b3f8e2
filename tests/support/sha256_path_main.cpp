// SPDX-License-Identifier: Apache-2.0
// The main() of test binaries that run whole on one SHA-256 path, named by
// --sha256-path=sha-extensions or --sha256-path=openssl (ctest registers
// each binary once per path). On a CPU or build without the path every
// test is skipped, and says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sha256_paths.h"

namespace {

class PathUnavailable : public testing::Environment {
 public:
  explicit PathUnavailable(std::string name) : name_(std::move(name)) {}
  void SetUp() override { GTEST_SKIP() << "SHA-256 path " << name_ << " does not run here"; }

 private:
  std::string name_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  constexpr char kOption[] = "--sha256-path=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kOption, sizeof(kOption) - 1) != 0) continue;
    const std::string name = argv[i] + sizeof(kOption) - 1;
    ketvo::Sha256Path path;
    if (name == ketvo_test::sha256_path_name(ketvo::Sha256Path::kShaExtensions)) {
      path = ketvo::Sha256Path::kShaExtensions;
    } else if (name == ketvo_test::sha256_path_name(ketvo::Sha256Path::kOpenSsl)) {
      path = ketvo::Sha256Path::kOpenSsl;
    } else {
      std::fprintf(stderr, "unknown SHA-256 path '%s'\n", name.c_str());
      return 2;
    }
    if (ketvo::sha256_select_path(path) != 0) {
      testing::AddGlobalTestEnvironment(new PathUnavailable(name));
    } else if (ketvo::sha256_path() != path) {
      std::fprintf(stderr, "SHA-256 path '%s' was selected but is not in use\n", name.c_str());
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
