// SPDX-License-Identifier: Apache-2.0
// A host that knows the library only by its path: it loads it with dlopen,
// finds each of the ten functions by its unmangled name and runs one whole
// broadcast through the pointers. This binary does not link the library, so
// every call below goes through dlsym.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ketvo_ibbe_provider.h"

namespace {

// The library's entry points, as found by name.
struct ProviderApi {
  // decltype does not evaluate its operand, so these fields take their exact signatures from the
  // header without creating a link-time reference to the library.
  decltype(&ketvo_ibbe_provider_abi_version) abi_version = nullptr;
  decltype(&ketvo_ibbe_provider_last_error) last_error = nullptr;
  decltype(&ketvo_ibbe_provider_info) info = nullptr;
  decltype(&ketvo_ibbe_provider_new) create = nullptr;
  decltype(&ketvo_ibbe_provider_free) destroy = nullptr;
  decltype(&ketvo_ibbe_provider_prepare_context) prepare_context = nullptr;
  decltype(&ketvo_ibbe_provider_extract_user_key) extract_user_key = nullptr;
  decltype(&ketvo_ibbe_provider_encapsulate_seeded) encapsulate_seeded = nullptr;
  decltype(&ketvo_ibbe_provider_decapsulate_label) decapsulate_label = nullptr;
  decltype(&ketvo_ibbe_provider_self_test) self_test = nullptr;
};

// Fn is deduced from the field passed in, so the cast always matches that field's type. The
// function returns void because ASSERT_NE needs it; on failure *out keeps its null value.
template <typename Fn>
void resolve(void* library, const char* name, Fn* out) {
  // Clears any earlier error, so the message printed below belongs to this lookup.
  dlerror();
  void* symbol = dlsym(library, name);
  ASSERT_NE(symbol, nullptr) << name << ": " << dlerror();
  *out = reinterpret_cast<Fn>(symbol);
}

// The pointer borrows the view's storage and carries no length; callers pass the size separately.
const std::uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Writes two lowercase digits per byte, high nibble first: 0x4b becomes "4b".
std::string hex(const std::uint8_t* data, std::size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < len; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xf]);
  }
  return out;
}

constexpr std::string_view kMasterSeed = "frame-test-master-seed";
// The user key of "alice" under kMasterSeed, from the independent model.
constexpr const char kAliceKey[] =
    "4b2820d5914eab6b198d9a34915b55eadd8c5e7c4ea8642a627000c5813c6cd6"
    "4b032f22f2ebe39c9340e94043329d9ace9b1ceecb60ea0b41d7cfc762e97a23";
// The labels blob of {"alice", "bob"}: count, then length-prefixed labels.
constexpr std::string_view kBlob(
    "\x00\x00\x00\x02\x00\x05"
    "alice"
    "\x00\x03"
    "bob",
    16);

// Owns the library handle for one test. The pointers in api_ are valid only between the dlopen in
// SetUp and the dlclose in TearDown.
class DlopenHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing of the library is reachable before it is loaded.
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "ketvo_ibbe_provider_abi_version"), nullptr)
        << "the test binary links the library itself";
    // RTLD_NOW resolves the library's undefined symbols at load, so a missing dependency fails
    // here instead of at a first call.
    library_ = dlopen(KETVO_IBBE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    // A fatal failure inside resolve leaves only resolve, so the remaining lookups still run and
    // one run reports every missing name. GoogleTest then skips the test body, so no null pointer
    // is called.
    resolve(library_, "ketvo_ibbe_provider_abi_version", &api_.abi_version);
    resolve(library_, "ketvo_ibbe_provider_last_error", &api_.last_error);
    resolve(library_, "ketvo_ibbe_provider_info", &api_.info);
    resolve(library_, "ketvo_ibbe_provider_new", &api_.create);
    resolve(library_, "ketvo_ibbe_provider_free", &api_.destroy);
    resolve(library_, "ketvo_ibbe_provider_prepare_context", &api_.prepare_context);
    resolve(library_, "ketvo_ibbe_provider_extract_user_key", &api_.extract_user_key);
    resolve(library_, "ketvo_ibbe_provider_encapsulate_seeded", &api_.encapsulate_seeded);
    resolve(library_, "ketvo_ibbe_provider_decapsulate_label", &api_.decapsulate_label);
    resolve(library_, "ketvo_ibbe_provider_self_test", &api_.self_test);
  }

  void TearDown() override {
    // TearDown runs even after a failed SetUp, when library_ may still be null.
    if (library_ != nullptr) {
      EXPECT_EQ(dlclose(library_), 0) << dlerror();
    }
  }

  void* library_ = nullptr;
  ProviderApi api_;
};

TEST_F(DlopenHostTest, RunsOneBroadcastThroughResolvedPointers) {
  // RTLD_LOCAL keeps the names out of the global scope.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "ketvo_ibbe_provider_new"), nullptr);

  // The literal, in place of the header's macro, makes a change of the version number show up
  // here.
  EXPECT_EQ(api_.abi_version(), 27);

  std::array<char, KETVO_IBBE_INFO_LEN> info{};
  // Lengths go both ways in these calls: the buffer's capacity in, the number of bytes written
  // out.
  std::size_t info_len = info.size();
  ASSERT_EQ(api_.info(info.data(), &info_len), 0);
  // The prefix up to and including the first comma is 46 characters, so fields after the name can
  // change without failing this check.
  EXPECT_EQ(std::string_view(info.data(), info_len).substr(0, 46),
            R"({"provider_name":"ketvo_ibbe_exact_reference",)");

  ketvo_ibbe_provider* provider = nullptr;
  ASSERT_EQ(api_.create(bytes(kMasterSeed), kMasterSeed.size(), 8, &provider), 0);
  ASSERT_NE(provider, nullptr);

  std::array<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> key{};
  std::size_t key_len = key.size();
  ASSERT_EQ(api_.extract_user_key(provider, bytes("alice"), 5, key.data(), &key_len), 0);
  // The first 64 digits are the label's hash, the same for any master seed; the last 64 also
  // depend on the seed.
  EXPECT_EQ(hex(key.data(), key_len), kAliceKey);

  // The blob takes 4 + (2 + 5) + (2 + 3) = 16 bytes. Its explicit length matters, since a view
  // built from the bare literal would stop at the first zero byte.
  std::array<std::uint8_t, kBlob.size()> copy{};
  std::size_t copy_len = copy.size();
  std::array<std::uint8_t, KETVO_IBBE_DIGEST_LEN> digest{};
  ASSERT_EQ(api_.prepare_context(provider, bytes(kBlob), kBlob.size(), copy.data(), &copy_len,
                                 digest.data()),
            0);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(copy.data()), copy_len), kBlob);

  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header{};
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> sent{};
  std::size_t header_len = header.size();
  std::size_t sent_len = sent.size();
  // Works on the prepared copy, as a host would. Both buffers already have full capacity, so no
  // size query comes first.
  ASSERT_EQ(api_.encapsulate_seeded(provider, copy.data(), copy_len, bytes("seed"), 4,
                                    header.data(), &header_len, sent.data(), &sent_len),
            0);

  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> received{};
  std::size_t received_len = received.size();
  ASSERT_EQ(
      api_.decapsulate_label(provider, bytes("alice"), 5, key.data(), key_len, copy.data(),
                             copy_len, header.data(), header_len, received.data(), &received_len),
      0);
  // Comparing hex over the returned lengths catches a wrong length as well as wrong bytes, and
  // prints readably.
  EXPECT_EQ(hex(received.data(), received_len), hex(sent.data(), sent_len));

  EXPECT_EQ(api_.self_test(), 0);

  ketvo_ibbe_provider* untouched = nullptr;
  // A null master seed is refused, and the message is read straight away, before another call
  // could replace it.
  EXPECT_EQ(api_.create(nullptr, 0, 8, &untouched), -1);
  EXPECT_EQ(std::string_view(api_.last_error()), "invalid args");

  // Must come before TearDown closes the library, after which this pointer no longer leads to
  // loaded code.
  api_.destroy(provider);
}

}  // namespace
