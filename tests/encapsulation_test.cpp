// SPDX-License-Identifier: Apache-2.0
// Encapsulation through the shared library: the whole road of a broadcast,
// the size-query order, the inputs it accepts that context preparation would
// refuse, and what the header and secret depend on.
#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "broadcast_calls.h"
#include "broadcast_secrets.h"
#include "test_support.h"

namespace ketvo_test {
namespace {

constexpr std::uint8_t kFill = 0xa5;

// member_labels returns |n| distinct labels in canonical order, printable
// ones and some with 0x00 and 0xff bytes so that the order is unsigned.
std::vector<Bytes> member_labels(std::size_t n) {
  std::vector<Bytes> labels;
  for (std::size_t i = 0; i < n; ++i) {
    Bytes label = bytes_of("member-" + std::to_string(i));
    if (i % 5 == 1) label.push_back(0x00);
    if (i % 5 == 2) label.insert(label.begin(), 0xff);
    labels.push_back(label);
  }
  std::sort(labels.begin(), labels.end());  // lexicographic on unsigned bytes
  return labels;
}

// prepare returns the library's copy of |blob|, as a host encapsulates on it.
Bytes prepare(const ketvo_ibbe_provider* p, const Bytes& blob) {
  Bytes copy(blob.size());
  std::size_t copy_len = copy.size();
  std::uint8_t digest[KETVO_IBBE_DIGEST_LEN];
  EXPECT_EQ(ketvo_ibbe_provider_prepare_context(p, blob.data(), blob.size(), copy.data(), &copy_len,
                                                digest),
            0)
      << last_error();
  copy.resize(copy_len);
  return copy;
}

bool all_zero(const Bytes& b, std::size_t from, std::size_t to) {
  return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from),
                     b.begin() + static_cast<std::ptrdiff_t>(to),
                     [](std::uint8_t v) { return v == 0; });
}

class Encapsulation : public ::testing::Test {
 protected:
  Provider provider_ = new_provider("encapsulation-fixture", 64);
  Bytes blob_ = make_blob({"alpha", "beta", "gamma"});
  Bytes seed_ = bytes_of("encap-seed");
};

TEST(BroadcastRoad, EveryMemberRecoversTheEncapsulatedSecret) {
  const Provider p = new_provider("road-master-seed", 64);
  ASSERT_TRUE(p);
  for (const std::size_t n : {1u, 2u, 3u, 40u}) {
    SCOPED_TRACE("labels: " + std::to_string(n));
    const std::vector<Bytes> labels = member_labels(n);
    const Bytes context = prepare(p.get(), make_blob(labels));
    const CallResult sent = encapsulate(p.get(), context, bytes_of("road-seed"));
    ASSERT_EQ(sent.status, 0) << last_error();
    ASSERT_EQ(sent.first.size(), 64u);
    ASSERT_EQ(sent.second.size(), 32u);
    for (const Bytes& label : labels) {  // first, middle and last alike
      SCOPED_TRACE(to_hex(label));
      const CallResult got =
          decapsulate(p.get(), label, extract_key(p.get(), label), context, sent.first);
      ASSERT_EQ(got.status, 0) << last_error();
      EXPECT_EQ(to_hex(got.first), to_hex(sent.second));
    }
  }
}

TEST_F(Encapsulation, RefusesNullRequiredPointers) {
  struct Case {
    const char* what;
    bool null_provider, null_context, null_seed, null_header_len, null_secret_len;
  };
  const Case cases[] = {
      {"provider", true, false, false, false, false},
      {"context", false, true, false, false, false},
      {"seed", false, false, true, false, false},
      {"header length", false, false, false, true, false},
      {"secret length", false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plant_error_text();
    Bytes header(64, kFill);
    Bytes secret(32, kFill);
    std::size_t header_len = header.size();
    std::size_t secret_len = secret.size();
    EXPECT_EQ(
        ketvo_ibbe_provider_encapsulate_seeded(
            c.null_provider ? nullptr : provider_.get(), c.null_context ? nullptr : blob_.data(),
            blob_.size(), c.null_seed ? nullptr : seed_.data(), c.null_seed ? 0 : seed_.size(),
            header.data(), c.null_header_len ? nullptr : &header_len, secret.data(),
            c.null_secret_len ? nullptr : &secret_len),
        -1);
    EXPECT_EQ(last_error(), "invalid args");
    EXPECT_EQ(header, Bytes(64, kFill));
    EXPECT_EQ(secret, Bytes(32, kFill));
    EXPECT_EQ(header_len, 64u);
    EXPECT_EQ(secret_len, 32u);
  }
}

// Sizes are settled header first, then secret, and before the blob is
// parsed, so a malformed blob does not change the outcome of a size query.
TEST_F(Encapsulation, SettlesHeaderThenSecretSizeBeforeParsing) {
  constexpr std::size_t kUntouched = 12345;
  struct Case {
    const char* what;
    bool null_header;
    std::size_t header_cap;
    bool null_secret;
    std::size_t secret_cap;
    std::int32_t status;
    std::size_t header_len_after;
    std::size_t secret_len_after;
  };
  const Case cases[] = {
      {"null header", true, 7, false, kUntouched, 1, 64, kUntouched},
      {"null header and secret", true, 0, true, kUntouched, 1, 64, kUntouched},
      {"header capacity 63", false, 63, false, kUntouched, -1, 64, kUntouched},
      {"null secret", false, 100, true, 5, 1, 100, 32},
      {"secret capacity 31", false, 100, false, 31, -1, 100, 32},
  };
  const Bytes malformed = {0, 0, 0};
  for (const Bytes& blob : {blob_, malformed}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (blob.size() == 3 ? ", malformed blob" : ""));
      const std::string planted = plant_error_text();
      Bytes header(100, kFill);
      Bytes secret(40, kFill);
      std::size_t header_len = c.header_cap;
      std::size_t secret_len = c.secret_cap;
      EXPECT_EQ(ketvo_ibbe_provider_encapsulate_seeded(
                    provider_.get(), blob.data(), blob.size(), seed_.data(), seed_.size(),
                    c.null_header ? nullptr : header.data(), &header_len,
                    c.null_secret ? nullptr : secret.data(), &secret_len),
                c.status);
      EXPECT_EQ(header_len, c.header_len_after);
      EXPECT_EQ(secret_len, c.secret_len_after);
      EXPECT_EQ(last_error(), planted);
      EXPECT_EQ(header, Bytes(100, kFill));
      EXPECT_EQ(secret, Bytes(40, kFill));
    }
  }
}

TEST_F(Encapsulation, WritesNoBytePastHeaderAndSecret) {
  const CallResult exact = encapsulate(provider_.get(), blob_, seed_);
  ASSERT_EQ(exact.status, 0) << last_error();
  Bytes header(100, kFill);
  Bytes secret(40, kFill);
  std::size_t header_len = header.size();
  std::size_t secret_len = secret.size();
  ASSERT_EQ(ketvo_ibbe_provider_encapsulate_seeded(provider_.get(), blob_.data(), blob_.size(),
                                                   seed_.data(), seed_.size(), header.data(),
                                                   &header_len, secret.data(), &secret_len),
            0);
  EXPECT_EQ(header_len, 64u);
  EXPECT_EQ(secret_len, 32u);
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 64), exact.first);
  EXPECT_EQ(Bytes(secret.begin(), secret.begin() + 32), exact.second);
  EXPECT_EQ(Bytes(header.begin() + 64, header.end()), Bytes(36, kFill));
  EXPECT_EQ(Bytes(secret.begin() + 32, secret.end()), Bytes(8, kFill));
}

TEST_F(Encapsulation, PassesTheParsersMessageOn) {
  struct Case {
    Bytes blob;
    const char* message;
  };
  const Case cases[] = {
      {{0, 0, 0}, "short labels blob"},
      {{0, 0, 0, 0, 0}, "trailing bytes in labels blob"},
      {make_blob({"beta", "alpha"}), "labels blob not canonical"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    plant_error_text();
    EXPECT_EQ(encapsulate(provider_.get(), c.blob, seed_).status, -1);
    EXPECT_EQ(last_error(), c.message);
  }
}

// With no labels the product over the labels stays 1, so c2 is k itself.
TEST_F(Encapsulation, AcceptsTheEmptyBlob) {
  const CallResult e = encapsulate(provider_.get(), {0, 0, 0, 0}, seed_);
  ASSERT_EQ(e.status, 0) << last_error();
  EXPECT_EQ(to_hex(e.first).substr(64), to_hex(e.second));
  EXPECT_FALSE(all_zero(e.first, 0, 32));
}

// The label bound belongs to context preparation alone.
TEST(EncapsulationBounds, AcceptsMoreLabelsThanMaxLabels) {
  for (const std::uint32_t max_labels : {0u, 2u}) {
    SCOPED_TRACE("max_labels " + std::to_string(max_labels));
    const Provider p = new_provider("bounded-master-seed", max_labels);
    ASSERT_TRUE(p);
    const Bytes blob = make_blob({"alpha", "beta", "gamma"});
    Bytes copy(blob.size());
    std::size_t copy_len = copy.size();
    std::uint8_t digest[KETVO_IBBE_DIGEST_LEN];
    ASSERT_EQ(ketvo_ibbe_provider_prepare_context(p.get(), blob.data(), blob.size(), copy.data(),
                                                  &copy_len, digest),
              -1);
    ASSERT_EQ(last_error(), "too many labels");

    const CallResult sent = encapsulate(p.get(), blob, bytes_of("seed"));
    ASSERT_EQ(sent.status, 0) << last_error();
    const Bytes gamma = bytes_of("gamma");
    const CallResult got =
        decapsulate(p.get(), gamma, extract_key(p.get(), gamma), blob, sent.first);
    ASSERT_EQ(got.status, 0) << last_error();
    EXPECT_EQ(got.first, sent.second);
  }
}

TEST_F(Encapsulation, NeedsASeedPointerButNotSeedBytes) {
  const std::uint8_t nothing = 0;
  Bytes header(64);
  Bytes secret(32);
  std::size_t header_len = header.size();
  std::size_t secret_len = secret.size();
  EXPECT_EQ(ketvo_ibbe_provider_encapsulate_seeded(provider_.get(), blob_.data(), blob_.size(),
                                                   &nothing, 0, header.data(), &header_len,
                                                   secret.data(), &secret_len),
            0)
      << last_error();
  // The empty seed and the one-byte seed 00 are different inputs.
  const CallResult zero_byte = encapsulate(provider_.get(), blob_, Bytes{0x00});
  ASSERT_EQ(zero_byte.status, 0);
  EXPECT_NE(secret, zero_byte.second);

  plant_error_text();
  EXPECT_EQ(ketvo_ibbe_provider_encapsulate_seeded(provider_.get(), blob_.data(), blob_.size(),
                                                   nullptr, 0, header.data(), &header_len,
                                                   secret.data(), &secret_len),
            -1);
  EXPECT_EQ(last_error(), "invalid args");
}

// A seed whose whole (the 32-byte digest and the seed) no heap block could
// hold is refused as that block's allocation would be, before a single seed
// byte is read (the seed buffer here is only 8 bytes long, so a read past it
// shows under the address sanitizer, and far past it crashes): lengths for
// which the whole would wrap, the first that would not, and lengths beyond
// the address space and beyond this machine's memory and swap.
TEST_F(Encapsulation, RefusesSeedsNoMemoryCouldHold) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  constexpr std::size_t kTerabyte = std::size_t{1} << 40;
  const std::uint8_t small_seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<std::size_t> lengths = {kMax, kMax - 31, kMax - 32, std::size_t{1} << 62};
  struct sysinfo info = {};
  ASSERT_EQ(sysinfo(&info), 0);
  if ((static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) * info.mem_unit <
      static_cast<double>(kTerabyte)) {
    lengths.push_back(kTerabyte);
  }
  for (const std::size_t seed_len : lengths) {
    SCOPED_TRACE(seed_len);
    plant_error_text();
    Bytes header(100, kFill);
    Bytes secret(40, kFill);
    std::size_t header_len = header.size();
    std::size_t secret_len = secret.size();
    EXPECT_EQ(ketvo_ibbe_provider_encapsulate_seeded(provider_.get(), blob_.data(), blob_.size(),
                                                     small_seed, seed_len, header.data(),
                                                     &header_len, secret.data(), &secret_len),
              -1);
    EXPECT_EQ(last_error(), "alloc fail");
    EXPECT_EQ(header, Bytes(100, kFill));
    EXPECT_EQ(secret, Bytes(40, kFill));
    EXPECT_EQ(header_len, 100u);
    EXPECT_EQ(secret_len, 40u);
  }
}

// k hashes the context digest and the seed as two pieces, never put
// together. For seeds of every length from 0 to 200, which moves the end of
// the hashed input across each block boundary, the secret is the k worked
// out with OpenSSL alone from the whole (tests/support/broadcast_secrets.h).
TEST_F(Encapsulation, SecretIsTheHashOfDigestAndSeedForEverySeedLength) {
  BroadcastInputs in{bytes_of("encapsulation-fixture"), bytes_of("bob"), blob_, {}};
  for (std::size_t seed_len = 0; seed_len <= 200; ++seed_len) {
    if (seed_len != 0) in.encap_seed.push_back(static_cast<std::uint8_t>(seed_len * 53 + 7));
    const CallResult sent = encapsulate(provider_.get(), blob_, in.encap_seed);
    ASSERT_EQ(sent.status, 0) << last_error();
    EXPECT_EQ(to_hex(sent.second), to_hex(broadcast_values(in).k)) << "seed of " << seed_len;
  }
}

// Seeds of several mebibytes, whose length makes the call ask the machine
// whether their whole could be had, are hashed like any other.
TEST_F(Encapsulation, SeedsOfSeveralMebibytesAreHashed) {
  BroadcastInputs in{bytes_of("encapsulation-fixture"), bytes_of("bob"), blob_, {}};
  for (const std::size_t seed_len : {std::size_t{1} << 20, (std::size_t{3} << 20) + 5}) {
    in.encap_seed.resize(seed_len);
    for (std::size_t i = 0; i < seed_len; ++i) {
      in.encap_seed[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    const CallResult sent = encapsulate(provider_.get(), blob_, in.encap_seed);
    ASSERT_EQ(sent.status, 0) << last_error();
    EXPECT_EQ(to_hex(sent.second), to_hex(broadcast_values(in).k)) << "seed of " << seed_len;
  }
}

TEST_F(Encapsulation, IsDeterministicInHandleBlobAndSeed) {
  const CallResult a = encapsulate(provider_.get(), blob_, seed_);
  const CallResult b = encapsulate(provider_.get(), blob_, seed_);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(a.first, b.first);
  EXPECT_EQ(a.second, b.second);

  // The same seed on another handle of the same master seed, whatever its
  // label bound, gives the same bytes too.
  const Provider twin = new_provider("encapsulation-fixture", 3);
  const CallResult c = encapsulate(twin.get(), blob_, seed_);
  EXPECT_EQ(c.first, a.first);
  EXPECT_EQ(c.second, a.second);
}

TEST_F(Encapsulation, SeedAndBlobEachChangeHeaderAndSecret) {
  const CallResult base = encapsulate(provider_.get(), blob_, seed_);
  const CallResult other_seed = encapsulate(provider_.get(), blob_, bytes_of("encap-seee"));
  const CallResult other_blob =
      encapsulate(provider_.get(), make_blob({"alpha", "beta", "gammb"}), seed_);
  for (const CallResult* r : {&base, &other_seed, &other_blob}) ASSERT_EQ(r->status, 0);
  EXPECT_NE(other_seed.second, base.second);
  EXPECT_NE(other_seed.first, base.first);
  EXPECT_NE(other_blob.second, base.second);
  EXPECT_NE(other_blob.first, base.first);
}

// k depends on the blob and the seed only; gamma enters only the header.
TEST_F(Encapsulation, MasterSeedChangesTheHeaderButNotTheSecret) {
  const Provider other = new_provider("another-master-seed", 64);
  const CallResult a = encapsulate(provider_.get(), blob_, seed_);
  const CallResult b = encapsulate(other.get(), blob_, seed_);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(a.second, b.second);
  EXPECT_NE(to_hex(a.first).substr(0, 64), to_hex(b.first).substr(0, 64));
  EXPECT_NE(to_hex(a.first).substr(64), to_hex(b.first).substr(64));
}

// c1 = -k*gamma with k and gamma both nonzero, so it is never 0; every half
// is a reduced element, below r.
TEST_F(Encapsulation, HeaderHalvesAreNonzeroReducedElements) {
  const Bytes r = from_hex("73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");
  const std::vector<Bytes> blobs = {{0, 0, 0, 0}, make_blob({"solo"}), blob_};
  for (int i = 0; i < 48; ++i) {
    const Bytes seed = {static_cast<std::uint8_t>(i)};
    const CallResult e = encapsulate(provider_.get(), blobs[static_cast<std::size_t>(i) % 3], seed);
    ASSERT_EQ(e.status, 0);
    SCOPED_TRACE(to_hex(e.first));
    EXPECT_FALSE(all_zero(e.first, 0, 32));
    EXPECT_LT(Bytes(e.first.begin(), e.first.begin() + 32), r);
    EXPECT_LT(Bytes(e.first.begin() + 32, e.first.end()), r);
    EXPECT_LT(e.second, r);
  }
}

}  // namespace
}  // namespace ketvo_test
