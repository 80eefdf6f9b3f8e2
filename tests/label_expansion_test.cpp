// SPDX-License-Identifier: Apache-2.0
// Labels expanded side by side, on every SHA-256 path and lane count, against
// answers from outside the library: a plain expand_message_xmd over OpenSSL's
// one-shot SHA-256 (written here from RFC 9380), the fingerprint of the
// independent model over a sweep of label lengths
// (tests/vectors/label_sweep.txt, from tests/vectors/label_sweep.py), and the
// user keys of the known-answer file, whose x half is each label's hash.
#include "label_expansion.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "contract.h"
#include "hash_to_field.h"
#include "kat_vectors.h"
#include "labels_blob.h"
#include "sha256_paths.h"
#include "test_support.h"

namespace {

using ketvo::ByteView;
using ketvo::Uniform;
using ketvo_test::Bytes;
using ketvo_test::to_hex;

Bytes sha256_of(const Bytes& data) {
  Bytes digest(32);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr), 1);
  return digest;
}

// The twin: RFC 9380 expand_message_xmd with 64 output bytes, each digest
// over its whole input assembled in one buffer.
Uniform twin_expand(const Bytes& msg, const std::string& dst) {
  Bytes dst_prime(dst.begin(), dst.end());
  dst_prime.push_back(static_cast<std::uint8_t>(dst.size()));
  Bytes input(64, 0x00);
  input.insert(input.end(), msg.begin(), msg.end());
  input.insert(input.end(), {0x00, 0x40, 0x00});
  input.insert(input.end(), dst_prime.begin(), dst_prime.end());
  const Bytes b0 = sha256_of(input);
  Bytes link = b0;
  link.push_back(0x01);
  link.insert(link.end(), dst_prime.begin(), dst_prime.end());
  const Bytes b1 = sha256_of(link);
  for (std::size_t i = 0; i < 32; ++i) link[i] = b0[i] ^ b1[i];
  link[32] = 0x02;
  const Bytes b2 = sha256_of(link);
  Uniform out{};
  std::copy(b1.begin(), b1.end(), out.begin());
  std::copy(b2.begin(), b2.end(), out.begin() + 32);
  return out;
}

std::string hex_of(const Uniform& u) { return to_hex(u.data(), u.size()); }

ByteView view_of(const Bytes& b) { return {b.data(), b.size()}; }

// Expands |labels| in one call on the path selected now.
std::vector<Uniform> expand_together(ketvo::LabelExpander& expander,
                                     const std::vector<Bytes>& labels) {
  std::vector<ByteView> views;
  for (const Bytes& label : labels) views.push_back(view_of(label));
  std::vector<Uniform> out(labels.size());
  expander.expand(views, out);
  return out;
}

// --- the sweep of label lengths -------------------------------------------

constexpr std::size_t kMaxLabelLen = 65535;
constexpr std::size_t kShortLabels = 301;  // every length from 0 to 300

// The sweep of tests/vectors/label_sweep.py: every length 0 to 300, and
// k*64 - 9 to k*64 + 1 up to 65535, each label a window of one fixed pattern.
const std::vector<Bytes>& sweep_labels() {
  static const std::vector<Bytes> labels = [] {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n < kShortLabels; ++n) lengths.push_back(n);
    for (std::size_t k = 1; k * 64 - 9 <= kMaxLabelLen; ++k) {
      for (std::size_t n = k * 64 - 9; n <= k * 64 + 1 && n <= kMaxLabelLen; ++n) {
        if (n >= kShortLabels) lengths.push_back(n);
      }
    }
    Bytes base(kMaxLabelLen + 256);
    for (std::size_t j = 0; j < base.size(); ++j) {
      base[j] = static_cast<std::uint8_t>((131 * j + 7) % 251);
    }
    std::vector<Bytes> out;
    for (const std::size_t n : lengths) {
      const auto start = base.begin() + static_cast<std::ptrdiff_t>(n % 256);
      out.emplace_back(start, start + static_cast<std::ptrdiff_t>(n));
    }
    return out;
  }();
  return labels;
}

struct ModelFingerprint {
  std::size_t labels = 0;
  std::string uniform_sha256;
};

ModelFingerprint model_fingerprint() {
  std::ifstream file(std::string(KETVO_IBBE_TEST_VECTORS_DIR) + "/label_sweep.txt");
  ModelFingerprint f;
  std::string key;
  while (file >> key) {
    if (key == "labels") {
      file >> f.labels;
    } else if (key == "uniform_sha256") {
      file >> f.uniform_sha256;
    } else {
      std::getline(file, key);  // a comment line
    }
  }
  return f;
}

std::string fingerprint(const std::vector<Uniform>& uniforms) {
  Bytes all;
  for (const Uniform& u : uniforms) all.insert(all.end(), u.begin(), u.end());
  return to_hex(sha256_of(all));
}

// The twin gives the published answer for "abc" under the H-ID tag.
TEST(LabelSweepTest, TwinGivesTheKnownAnswer) {
  EXPECT_EQ(hex_of(twin_expand(ketvo_test::bytes_of("abc"), ketvo::kIdentityTag)),
            "e85b507fba408544a8577bc47d2d5ddd73e88be370e1541fc46accda4e809537"
            "5ac1eca90f7bd3618d5b7bf3f7c5bdbbbf661618613d26c0cb1033f360a87111");
}

class LabelSweepOnPath : public testing::TestWithParam<ketvo::Sha256Path> {};

// Every label of the sweep, in groups of every size from one to kLabelLanes
// taken in turn, so that neighbouring lengths (on both sides of a block
// boundary, with whole blocks of their own or none) share a call. The
// model's fingerprint covers every label; the short ones are also held to
// the twin one by one, and so are the long ones when the fingerprint
// differs, to name the first label that does.
TEST_P(LabelSweepOnPath, EveryGroupSizeGivesTheModelsBytes) {
  const std::vector<Bytes>& labels = sweep_labels();
  const ModelFingerprint model = model_fingerprint();
  ASSERT_EQ(model.labels, labels.size()) << "the sweep differs from label_sweep.py's";
  const ketvo_test::SelectedSha256Path selected(GetParam());
  ASSERT_TRUE(selected.selected());
  ketvo::LabelExpander expander(ketvo::kIdentityTag);
  std::vector<Uniform> got;
  std::size_t group_size = 1;
  for (std::size_t first = 0; first < labels.size(); first += group_size) {
    group_size = std::min(group_size % ketvo::kLabelLanes + 1, labels.size() - first);
    const auto begin = labels.begin() + static_cast<std::ptrdiff_t>(first);
    const std::vector<Uniform> out = expand_together(
        expander, std::vector<Bytes>(begin, begin + static_cast<std::ptrdiff_t>(group_size)));
    got.insert(got.end(), out.begin(), out.end());
  }
  const bool same_as_model = fingerprint(got) == model.uniform_sha256;
  EXPECT_TRUE(same_as_model) << "the sweep's uniform bytes differ from the model's";
  const std::size_t compared = same_as_model ? kShortLabels : labels.size();
  for (std::size_t i = 0; i < compared; ++i) {
    ASSERT_EQ(hex_of(got[i]), hex_of(twin_expand(labels[i], ketvo::kIdentityTag)))
        << "the label of " << labels[i].size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, LabelSweepOnPath,
                         testing::ValuesIn(ketvo_test::runnable_sha256_paths()),
                         [](const testing::TestParamInfo<ketvo::Sha256Path>& info) {
                           return info.param == ketvo::Sha256Path::kShaExtensions ? "sha_extensions"
                                                                                  : "openssl";
                         });

// --- groups whose labels need different numbers of blocks ------------------

Bytes pattern(std::size_t len, std::uint8_t seed) {
  Bytes b(len);
  for (std::size_t i = 0; i < len; ++i) b[i] = static_cast<std::uint8_t>(seed + 29 * i);
  return b;
}

// One call whose lanes drop out at different times: the lanes left go on
// with the lanes they need, in every order of the labels, and the same
// label twice in one call is expanded twice.
TEST(LabelExpanderTest, LabelsOfDifferentBlockCountsShareACall) {
  const std::vector<std::vector<std::size_t>> groups = {
      {0, kMaxLabelLen, 1, 64},  // 2, 1027, 2 and 3 blocks of b_0
      {1, 2},                    // the tail spills into a second block from 2 bytes on
      {63, 64, 65},
      {3000, 15, 15},
      {0, 0, 0, 0},
      {200, 7, 1000},
  };
  for (const ketvo::Sha256Path path : ketvo_test::runnable_sha256_paths()) {
    SCOPED_TRACE(ketvo_test::sha256_path_name(path));
    const ketvo_test::SelectedSha256Path selected(path);
    ASSERT_TRUE(selected.selected());
    ketvo::LabelExpander expander(ketvo::kIdentityTag);
    for (std::vector<std::size_t> lengths : groups) {
      std::sort(lengths.begin(), lengths.end());
      do {
        std::vector<Bytes> labels;
        for (const std::size_t len : lengths) {
          labels.push_back(pattern(len, static_cast<std::uint8_t>(len == 15 ? labels.size() : 0)));
        }
        SCOPED_TRACE(testing::PrintToString(lengths));
        const std::vector<Uniform> out = expand_together(expander, labels);
        for (std::size_t j = 0; j < labels.size(); ++j) {
          EXPECT_EQ(hex_of(out[j]), hex_of(twin_expand(labels[j], ketvo::kIdentityTag)))
              << "label " << j;
        }
      } while (std::next_permutation(lengths.begin(), lengths.end()));
    }
  }
}

// --- the tag and the call's bounds ----------------------------------------

// A 255-byte tag, the longest the expander takes, so that DST_prime ends in
// the length byte 0xff and fills the most blocks.
std::string longest_tag() {
  std::string tag(ketvo::kMaxTagBytes, '\0');
  for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<char>('a' + i % 26);
  return tag;
}

// "abc" under the 255-byte tag: the value computed with the independent
// model (as in hash_to_field_test.cpp), in every lane of a full call.
TEST(LabelExpanderTest, TagOf255BytesIsTakenWhole) {
  const std::string tag = longest_tag();
  const std::string model =
      "a090a95e6377bd9d079bf61b3102c8c42f0998603219d258c94309c97d1f63c4"
      "23e5e8842049398620a9f45baa8af18676355985b882f5c5947ceb0d425561f6";
  for (const ketvo::Sha256Path path : ketvo_test::runnable_sha256_paths()) {
    SCOPED_TRACE(ketvo_test::sha256_path_name(path));
    const ketvo_test::SelectedSha256Path selected(path);
    ASSERT_TRUE(selected.selected());
    ketvo::LabelExpander expander(tag.c_str());
    const std::vector<Bytes> labels(ketvo::kLabelLanes, ketvo_test::bytes_of("abc"));
    for (const Uniform& u : expand_together(expander, labels)) EXPECT_EQ(hex_of(u), model);
    const std::vector<Bytes> long_label = {pattern(1000, 3)};
    EXPECT_EQ(hex_of(expand_together(expander, long_label)[0]),
              hex_of(twin_expand(long_label[0], tag)));
  }
}

// A tag of 256 bytes, more labels than lanes (which would run past the
// lanes' state) or fewer outputs than labels break what the expander relies
// on of its callers; the test trees catch each before anything is written.
TEST(LabelExpanderTest, BrokenBoundsAreCaught) {
  if (!KETVO_CONTRACTS_CHECKED) GTEST_SKIP() << "contract checks compiled out";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes abc = ketvo_test::bytes_of("abc");
  const std::vector<ByteView> one(1, view_of(abc));
  const std::vector<ByteView> too_many(ketvo::kLabelLanes + 1, view_of(abc));
  std::vector<Uniform> out(too_many.size());
  const std::string long_tag(ketvo::kMaxTagBytes + 1, 't');
  EXPECT_DEATH(ketvo::LabelExpander refused(long_tag.c_str()), "contract broken");
  ketvo::LabelExpander expander(ketvo::kIdentityTag);
  EXPECT_DEATH(expander.expand(too_many, out), "contract broken");
  EXPECT_DEATH(expander.expand(one, std::span<Uniform>(out.data(), 0)), "contract broken");
}

// --- the labels of a context, against the known answers --------------------

const ketvo_test::KatFile& vectors() { return ketvo_test::known_answers(); }

// The identity hash of a label: its 64 bytes read big-endian, modulo r.
std::string identity_hash_hex(const Uniform& u) {
  BIGNUM* r = nullptr;
  EXPECT_NE(BN_hex2bn(&r, "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001"), 0);
  BIGNUM* v = BN_bin2bn(u.data(), static_cast<int>(u.size()), nullptr);
  BN_CTX* ctx = BN_CTX_new();
  Bytes out(32);
  EXPECT_EQ(BN_nnmod(v, v, r, ctx), 1);
  EXPECT_EQ(BN_bn2binpad(v, out.data(), static_cast<int>(out.size())), 32);
  BN_CTX_free(ctx);
  BN_free(v);
  BN_free(r);
  return to_hex(out);
}

// H(L) of the walk's H(L) / R^2, as the 32 bytes of x.
std::string identity_hex(ketvo::Fr over_r2) {
  ketvo::mod_mul_r_squared_power(&over_r2, 1);
  std::array<std::uint8_t, ketvo::kFrBytes> out{};
  ketvo::bn_to_32(over_r2, out);
  return to_hex(out.data(), out.size());
}

// What a walk of |labels| leaving out |leave_out| hands out: each label's
// H(L) as hex, in order.
struct Walk {
  std::vector<std::string> hashes;
  std::size_t hashed = 0;
  std::size_t left_out = 0;
};

Walk walk(const ketvo::LabelViews& labels, ByteView leave_out) {
  ketvo::LabelHashes hashes(ketvo::list_of(labels), leave_out);
  Walk out;
  ketvo::Fr h;
  while (hashes.next(&h)) out.hashes.push_back(identity_hex(h));
  out.hashed = hashes.hashed();
  out.left_out = hashes.left_out();
  const ketvo::Fr before = h;
  EXPECT_FALSE(hashes.next(&h)) << "a walk goes on after its last label";
  EXPECT_EQ(h, before) << "a finished walk wrote its output";
  return out;
}

// Every label of every known-answer context, walked as encapsulation walks
// them, hashes to the x half of its user key, and so does the one route of a
// single label; walked as decapsulation walks them, leaving out each member
// in turn, the walk hands out every other label in blob order and counts the
// one it left out.
TEST(LabelHashesTest, ContextLabelsHashToTheirUserKeys) {
  for (const ketvo::Sha256Path path : ketvo_test::runnable_sha256_paths()) {
    SCOPED_TRACE(ketvo_test::sha256_path_name(path));
    const ketvo_test::SelectedSha256Path selected(path);
    ASSERT_TRUE(selected.selected());
    for (const ketvo_test::KatCase& c : vectors().cases) {
      SCOPED_TRACE(c.name);
      ketvo::LabelViews labels;
      ASSERT_EQ(ketvo::parse_labels_blob(c.blob.data(), c.blob.size(), &labels), 0);
      ASSERT_EQ(labels.count, c.user_keys.size());
      std::vector<std::string> x;
      for (const auto& key : c.user_keys) {
        x.push_back(to_hex(key.user_key).substr(0, 64));
        ketvo::Fr hash;
        ketvo::identity_hash(view_of(key.label), &hash);
        std::array<std::uint8_t, ketvo::kFrBytes> encoded{};
        ketvo::bn_to_32(hash, encoded);
        EXPECT_EQ(to_hex(encoded.data(), encoded.size()), x.back()) << "identity_hash";
      }

      const Walk all = walk(labels, {});
      EXPECT_EQ(all.hashes, x);
      EXPECT_EQ(all.hashed, labels.count);
      EXPECT_EQ(all.left_out, 0U);
      for (std::size_t pivot = 0; pivot < labels.count; ++pivot) {
        SCOPED_TRACE(pivot);
        std::vector<std::string> others = x;
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(pivot));
        const Walk without = walk(labels, view_of(c.user_keys[pivot].label));
        EXPECT_EQ(without.hashes, others);
        EXPECT_EQ(without.hashed, labels.count - 1);
        EXPECT_EQ(without.left_out, 1U);
      }
    }
  }
}

// Only a label with exactly the bytes of the one to leave out is left out,
// wherever it falls in the groups of kLabelLanes: not a label of which it
// is a prefix, nor one that is a prefix of it, nor anything for an empty
// one. Each label keeps its own bytes, against the twin.
TEST(LabelHashesTest, LeavesOutOnlyTheSameBytes) {
  std::vector<Bytes> labels;
  for (std::size_t i = 0; i < 11; ++i) labels.push_back(pattern(10 + 7 * i, 1));
  const Bytes blob = ketvo_test::make_blob(labels);
  ketvo::LabelViews views;
  ASSERT_EQ(ketvo::parse_labels_blob(blob.data(), blob.size(), &views), 0);
  const auto twin_hex = [](const Bytes& label) {
    return identity_hash_hex(twin_expand(label, ketvo::kIdentityTag));
  };
  for (std::size_t pivot = 0; pivot < labels.size(); ++pivot) {
    SCOPED_TRACE(pivot);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i != pivot) expected.push_back(twin_hex(labels[i]));
    }
    EXPECT_EQ(walk(views, view_of(labels[pivot])).hashes, expected);
  }
  std::vector<std::string> every;
  for (const Bytes& label : labels) every.push_back(twin_hex(label));
  const Bytes longer = pattern(10 + 7 * 4 + 1, 1);   // label 4 is a prefix of it
  const Bytes shorter = pattern(10 + 7 * 4 - 1, 1);  // a prefix of label 4
  for (const Bytes& outsider : {longer, shorter, Bytes{}}) {
    SCOPED_TRACE(outsider.size());
    const Walk w = walk(views, view_of(outsider));
    EXPECT_EQ(w.hashes, every);
    EXPECT_EQ(w.left_out, 0U);
  }
}

}  // namespace
