// SPDX-License-Identifier: Apache-2.0
// A host that links another provider of the same ten names and then loads
// this library with RTLD_LOCAL, as a checking host does that runs the
// reference beside a real backend. The library's calls to its own functions
// (the self-test's) must reach its own code, not the definitions that come
// first in the host's global scope.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ketvo_ibbe_provider.h"
#include "test_support.h"

namespace {

template <typename Fn>
Fn resolve(void* library, const char* name) {
  dlerror();
  void* symbol = dlsym(library, name);
  EXPECT_NE(symbol, nullptr) << name << ": " << dlerror();
  return reinterpret_cast<Fn>(symbol);
}

constexpr std::string_view kMasterSeed = "frame-test-master-seed";
// The user key of "alice" under kMasterSeed, from the independent model.
constexpr const char kAliceKey[] =
    "4b2820d5914eab6b198d9a34915b55eadd8c5e7c4ea8642a627000c5813c6cd6"
    "4b032f22f2ebe39c9340e94043329d9ace9b1ceecb60ea0b41d7cfc762e97a23";

class ShadowedNamesHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names in the global scope are the shadowing provider's.
    ASSERT_EQ(ketvo_ibbe_provider_self_test(), -1);
    ASSERT_EQ(std::string_view(ketvo_ibbe_provider_last_error()), "shadowing provider");
    library_ = dlopen(KETVO_IBBE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (library_ != nullptr) {
      EXPECT_EQ(dlclose(library_), 0) << dlerror();
    }
  }
  void* library_ = nullptr;
};

TEST_F(ShadowedNamesHost, LibraryCallsReachItsOwnFunctions) {
  const auto self_test =
      resolve<decltype(&ketvo_ibbe_provider_self_test)>(library_, "ketvo_ibbe_provider_self_test");
  const auto last_error = resolve<decltype(&ketvo_ibbe_provider_last_error)>(
      library_, "ketvo_ibbe_provider_last_error");
  const auto create =
      resolve<decltype(&ketvo_ibbe_provider_new)>(library_, "ketvo_ibbe_provider_new");
  const auto destroy =
      resolve<decltype(&ketvo_ibbe_provider_free)>(library_, "ketvo_ibbe_provider_free");
  const auto extract = resolve<decltype(&ketvo_ibbe_provider_extract_user_key)>(
      library_, "ketvo_ibbe_provider_extract_user_key");
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(reinterpret_cast<void*>(self_test),
            reinterpret_cast<void*>(&ketvo_ibbe_provider_self_test));

  EXPECT_EQ(self_test(), 0) << last_error();

  ketvo_ibbe_provider* provider = nullptr;
  ASSERT_EQ(create(reinterpret_cast<const std::uint8_t*>(kMasterSeed.data()), kMasterSeed.size(), 8,
                   &provider),
            0)
      << last_error();
  std::array<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> key{};
  std::size_t key_len = key.size();
  EXPECT_EQ(
      extract(provider, reinterpret_cast<const std::uint8_t*>("alice"), 5, key.data(), &key_len),
      0);
  EXPECT_EQ(ketvo_test::to_hex(key.data(), key_len), kAliceKey);
  destroy(provider);

  // The library's failures write its own text, which the shadowing provider's is not.
  EXPECT_EQ(create(nullptr, 0, 8, &provider), -1);
  EXPECT_EQ(std::string_view(last_error()), "invalid args");
  EXPECT_EQ(std::string_view(ketvo_ibbe_provider_last_error()), "shadowing provider");
}

}  // namespace
