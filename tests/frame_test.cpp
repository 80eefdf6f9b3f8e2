// SPDX-License-Identifier: Apache-2.0
// The provider frame as a host sees it through the shared library: ABI
// version, description, the process-wide error text and the handle's
// creation and release.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ketvo_ibbe_provider.h"
#include "test_support.h"

namespace {

using ketvo_test::Bytes;
using ketvo_test::bytes_of;
using ketvo_test::last_error;
using ketvo_test::make_blob;
using ketvo_test::new_provider;
using ketvo_test::Provider;
using ketvo_test::to_hex;

// Taken during static initialisation, before any test (and so any failing
// call) has run, whichever tests the binary is asked to run.
const char* const g_error_pointer_at_load = ketvo_ibbe_provider_last_error();
const std::string g_error_text_at_load = ketvo_ibbe_provider_last_error();

constexpr std::string_view kDescription = R"({"provider_name":"ketvo_ibbe_exact_reference",)"
                                          R"("family_id":"ibbe_delerablee_bls12_381_mcl_v1",)"
                                          R"("backend":"native_exact_bignum_reference",)"
                                          R"("header_semantics":"c1||c2 big-endian Fr exponents",)"
                                          R"("user_key_semantics":"x||d big-endian Fr",)"
                                          R"("header_len":64,"secret_len":32})";
static_assert(kDescription.size() == 261);

constexpr std::string_view kMasterSeed = "frame-test-master-seed";

// User keys of "alice" computed by the independent Python model.
constexpr const char kAliceKeyOfMasterSeed[] =
    "4b2820d5914eab6b198d9a34915b55eadd8c5e7c4ea8642a627000c5813c6cd6"
    "4b032f22f2ebe39c9340e94043329d9ace9b1ceecb60ea0b41d7cfc762e97a23";
constexpr const char kAliceKeyOfSeed2a[] =
    "4b2820d5914eab6b198d9a34915b55eadd8c5e7c4ea8642a627000c5813c6cd6"
    "60a522c88f936e66bebde014ffc966cda714ff475cf0120983431cce895ea9b7";
constexpr const char kAliceKeyOfLongSeed[] =
    "4b2820d5914eab6b198d9a34915b55eadd8c5e7c4ea8642a627000c5813c6cd6"
    "1c630902cef2e763a505500c25f1740af1d90a5d3a500dd6d608560adacbea35";

// The model's 70000-byte master seed: byte i is i mod 253.
Bytes long_master_seed() {
  Bytes seed(70000);
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i % 253);
  return seed;
}

Provider provider_from(const Bytes& seed, std::uint32_t max_labels) {
  ketvo_ibbe_provider* p = nullptr;
  if (ketvo_ibbe_provider_new(seed.data(), seed.size(), max_labels, &p) != 0) return nullptr;
  return Provider(p);
}

std::string user_key_hex(const ketvo_ibbe_provider* provider, std::string_view label) {
  std::array<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> key{};
  std::size_t key_len = key.size();
  if (ketvo_ibbe_provider_extract_user_key(provider,
                                           reinterpret_cast<const std::uint8_t*>(label.data()),
                                           label.size(), key.data(), &key_len) != 0) {
    return "(extract failed: " + last_error() + ")";
  }
  return to_hex(key.data(), key_len);
}

struct Broadcast {
  std::string header;
  std::string secret;
};

Broadcast encapsulate(const ketvo_ibbe_provider* provider, const Bytes& blob,
                      std::string_view seed) {
  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header{};
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret{};
  std::size_t header_len = header.size();
  std::size_t secret_len = secret.size();
  if (ketvo_ibbe_provider_encapsulate_seeded(
          provider, blob.data(), blob.size(), reinterpret_cast<const std::uint8_t*>(seed.data()),
          seed.size(), header.data(), &header_len, secret.data(), &secret_len) != 0) {
    return {"(encapsulate failed: " + last_error() + ")", ""};
  }
  return {to_hex(header.data(), header_len), to_hex(secret.data(), secret_len)};
}

// set_error_marker makes a failure whose message no frame operation writes,
// so a later check can tell "left unchanged" from "written again".
void set_error_marker() {
  Provider provider = new_provider(kMasterSeed);
  ASSERT_NE(provider, nullptr);
  const Bytes empty_blob = make_blob(std::vector<Bytes>{});
  std::array<std::uint8_t, 32> digest{};
  std::size_t copy_len = empty_blob.size();
  Bytes copy(empty_blob.size());
  ASSERT_EQ(
      ketvo_ibbe_provider_prepare_context(provider.get(), empty_blob.data(), empty_blob.size(),
                                          copy.data(), &copy_len, digest.data()),
      -1);
  ASSERT_EQ(last_error(), "empty context");
}

TEST(ErrorTextTest, IsEmptyAtLoadAndAlwaysAtTheSameAddress) {
  ASSERT_NE(g_error_pointer_at_load, nullptr);
  EXPECT_EQ(g_error_text_at_load, "");

  EXPECT_EQ(ketvo_ibbe_provider_last_error(), g_error_pointer_at_load);
  EXPECT_EQ(ketvo_ibbe_provider_new(nullptr, 1, 1, nullptr), -1);
  EXPECT_EQ(ketvo_ibbe_provider_last_error(), g_error_pointer_at_load);
  set_error_marker();
  EXPECT_EQ(ketvo_ibbe_provider_last_error(), g_error_pointer_at_load);
}

// A shorter message overwrites from the first byte and ends in its own NUL;
// the bytes behind that NUL still hold the tail of the longer one.
TEST(ErrorTextTest, ShorterMessageOverwritesTheStartOnly) {
  Provider provider = new_provider(kMasterSeed);
  ASSERT_NE(provider, nullptr);
  const Bytes blob = make_blob({"alice", "bob"});
  const std::string_view outsider = "carol";
  std::array<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> key{};
  std::size_t key_len = key.size();
  ASSERT_EQ(ketvo_ibbe_provider_extract_user_key(
                provider.get(), reinterpret_cast<const std::uint8_t*>(outsider.data()),
                outsider.size(), key.data(), &key_len),
            0);
  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header{};
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret{};
  std::size_t secret_len = secret.size();
  ASSERT_EQ(ketvo_ibbe_provider_decapsulate_label(
                provider.get(), reinterpret_cast<const std::uint8_t*>(outsider.data()),
                outsider.size(), key.data(), key.size(), blob.data(), blob.size(), header.data(),
                header.size(), secret.data(), &secret_len),
            -1);
  const std::string_view longer = "pivot not authorized in context";
  ASSERT_EQ(last_error(), longer);

  ASSERT_EQ(ketvo_ibbe_provider_new(nullptr, 0, 1, nullptr), -1);
  const std::string_view shorter = "invalid args";
  EXPECT_EQ(last_error(), shorter);
  const char* text = ketvo_ibbe_provider_last_error();
  EXPECT_EQ(text[shorter.size()], '\0');
  EXPECT_EQ(std::string_view(text + shorter.size() + 1, longer.size() - shorter.size() - 1),
            longer.substr(shorter.size() + 1));
}

TEST(ErrorTextTest, SuccessLeavesTheEarlierMessage) {
  set_error_marker();
  EXPECT_EQ(ketvo_ibbe_provider_abi_version(), 27);
  Provider provider = new_provider(kMasterSeed);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(user_key_hex(provider.get(), "alice"), kAliceKeyOfMasterSeed);
  EXPECT_EQ(ketvo_ibbe_provider_self_test(), 0);
  EXPECT_EQ(last_error(), "empty context");
}

TEST(AbiVersionTest, IsTwentySeven) {
  EXPECT_EQ(ketvo_ibbe_provider_abi_version(), 27);
  EXPECT_EQ(ketvo_ibbe_provider_abi_version(), KETVO_IBBE_ABI_VERSION);
}

// Every outcome of ketvo_ibbe_provider_info short of success leaves the
// buffer and the error text alone; success writes exactly 261 bytes.
TEST(InfoTest, FollowsTheSizeQueryConvention) {
  struct Case {
    const char* name;
    bool null_out;
    std::size_t capacity;
    std::int32_t status;
  };
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const Case cases[] = {
      {"null buffer, length 0", true, 0, 1},
      {"null buffer, length 261", true, 261, 1},
      {"null buffer, length SIZE_MAX", true, kMax, 1},
      {"capacity 0", false, 0, -1},
      {"capacity 260", false, 260, -1},
      {"capacity 261", false, 261, 0},
      {"capacity 300", false, 300, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_error_marker();
    std::vector<char> buffer(300, '\x5a');
    std::size_t len = c.capacity;
    EXPECT_EQ(ketvo_ibbe_provider_info(c.null_out ? nullptr : buffer.data(), &len), c.status);
    EXPECT_EQ(len, 261u);
    EXPECT_EQ(last_error(), "empty context");
    const std::size_t written = c.status == 0 ? kDescription.size() : 0;
    EXPECT_EQ(std::string_view(buffer.data(), written), kDescription.substr(0, written));
    EXPECT_EQ(std::string(buffer.begin() + static_cast<std::ptrdiff_t>(written), buffer.end()),
              std::string(buffer.size() - written, '\x5a'))
        << "bytes past the description were touched";
  }
}

TEST(InfoTest, NullLengthIsASilentFailure) {
  set_error_marker();
  std::vector<char> buffer(300, '\x5a');
  EXPECT_EQ(ketvo_ibbe_provider_info(buffer.data(), nullptr), -1);
  EXPECT_EQ(ketvo_ibbe_provider_info(nullptr, nullptr), -1);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(300, '\x5a'));
  EXPECT_EQ(last_error(), "empty context");
}

TEST(ProviderNewTest, RefusesMissingArgumentsAndLeavesTheSlot) {
  const std::uint8_t seed[] = {0x2a};
  struct Case {
    const char* name;
    const std::uint8_t* seed;
    std::size_t seed_len;
    bool null_out;
  };
  const Case cases[] = {
      {"seed of length 0", seed, 0, false},
      {"null seed", nullptr, 1, false},
      {"null seed of length 0", nullptr, 0, false},
      {"null out_provider", seed, 1, true},
  };
  int sentinel_target = 0;
  auto* const sentinel = reinterpret_cast<ketvo_ibbe_provider*>(&sentinel_target);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_error_marker();
    ketvo_ibbe_provider* slot = sentinel;
    EXPECT_EQ(ketvo_ibbe_provider_new(c.seed, c.seed_len, 16, c.null_out ? nullptr : &slot), -1);
    EXPECT_EQ(slot, sentinel);
    EXPECT_EQ(last_error(), "invalid args");
  }
}

// A 1-byte seed and one longer than any fixed buffer both derive the master
// exponent the independent model derives from them.
TEST(ProviderNewTest, DerivesTheMasterExponentFromEverySeedByte) {
  struct Case {
    const char* name;
    Bytes seed;
    const char* alice_key;
  };
  const Case cases[] = {
      {"1-byte seed", Bytes{0x2a}, kAliceKeyOfSeed2a},
      {"70000-byte seed", long_master_seed(), kAliceKeyOfLongSeed},
      {"text seed", bytes_of(kMasterSeed), kAliceKeyOfMasterSeed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Provider provider = provider_from(c.seed, 1);
    ASSERT_NE(provider, nullptr) << last_error();
    EXPECT_EQ(user_key_hex(provider.get(), "alice"), c.alice_key);
  }
}

// max_labels is stored as given and read only by context preparation.
TEST(ProviderNewTest, StoresMaxLabelsAsUnsigned) {
  const Bytes one_label = make_blob({"alice"});
  struct Case {
    std::uint32_t max_labels;
    std::int32_t prepare_status;
  };
  const Case cases[] = {{0, -1}, {1, 0}, {4294967295u, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_labels);
    Provider provider = new_provider(kMasterSeed, c.max_labels);
    ASSERT_NE(provider, nullptr) << last_error();
    Bytes copy(one_label.size());
    std::size_t copy_len = copy.size();
    std::array<std::uint8_t, 32> digest{};
    EXPECT_EQ(
        ketvo_ibbe_provider_prepare_context(provider.get(), one_label.data(), one_label.size(),
                                            copy.data(), &copy_len, digest.data()),
        c.prepare_status);
    if (c.prepare_status != 0) {
      EXPECT_EQ(last_error(), "too many labels");
    }
    // The other keyed operations ignore the bound.
    EXPECT_EQ(user_key_hex(provider.get(), "alice"), kAliceKeyOfMasterSeed);
    EXPECT_NE(encapsulate(provider.get(), one_label, "seed").secret, "");
  }
}

// Two handles from one seed hold the same master exponent, whatever their
// bounds; a handle from another seed does not.
TEST(ProviderNewTest, SameSeedGivesTheSameKeysHeadersAndSecrets) {
  Provider narrow = new_provider(kMasterSeed, 0);
  Provider wide = new_provider(kMasterSeed, 4294967295u);
  Provider other = new_provider("another-master-seed", 0);
  ASSERT_TRUE(narrow && wide && other);
  const Bytes blob = make_blob({"alice", "bob", "carol"});

  for (std::string_view label : {"alice", "bob", ""}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(user_key_hex(narrow.get(), label), user_key_hex(wide.get(), label));
  }
  const Broadcast from_narrow = encapsulate(narrow.get(), blob, "broadcast-seed");
  const Broadcast from_wide = encapsulate(wide.get(), blob, "broadcast-seed");
  ASSERT_FALSE(from_narrow.secret.empty()) << from_narrow.header;
  EXPECT_EQ(from_narrow.header, from_wide.header);
  EXPECT_EQ(from_narrow.secret, from_wide.secret);

  EXPECT_NE(user_key_hex(other.get(), "alice"), user_key_hex(narrow.get(), "alice"));
  EXPECT_NE(encapsulate(other.get(), blob, "broadcast-seed").header, from_narrow.header);
}

TEST(ProviderFreeTest, NullIsIgnoredSilently) {
  set_error_marker();
  ketvo_ibbe_provider_free(nullptr);
  EXPECT_EQ(last_error(), "empty context");
}

}  // namespace
