// SPDX-License-Identifier: Apache-2.0
// Decapsulation through the shared library: argument, length and size
// checks in their order, the refusals of a wrong key or an absent pivot, and
// the exact secrets it gives for tampered keys, headers and blobs.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "broadcast_calls.h"
#include "openssl_owners.h"
#include "test_support.h"

namespace ketvo_test {
namespace {

constexpr std::uint8_t kFill = 0xa5;

// Values of the fixture's master seed and labels, computed by the
// independent Python model (tests/vectors/ibbe_model.py: derive_gamma and
// identity_hash), not by the library.
constexpr char kMasterSeed[] = "decapsulation-fixture";
constexpr char kGammaHex[] = "5fe980bc635bad492a210b3d060cd16fd2cbfa5bcdf7bc98fda61f369c09e3f8";
struct ModelHash {
  const char* label;
  const char* hash_hex;
};
constexpr ModelHash kModelHashes[] = {
    {"alice", "4b2820d5914eab6b198d9a34915b55eadd8c5e7c4ea8642a627000c5813c6cd6"},
    {"bob", "71273799e6d3c8799cc0f22adeb6919b6496a06f83f8e65bb81bf64e30e1bb95"},
    {"carol", "223a5bbef63a31fab2215319d66fb103389fd894df733fcdf1aa87c978b2d36b"},
    {"dave", "3b20bae29a90076c69198b140061358380136733936bb25b540b975e85b4ddb8"},
};
constexpr char kModulusHex[] = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";

// --- Independent arithmetic over OpenSSL big numbers -------------------------

Bn bn_hex(const char* hex) {
  BIGNUM* v = nullptr;
  EXPECT_GT(BN_hex2bn(&v, hex), 0);
  return Bn(v);
}

Bn bn_bytes(const std::uint8_t* bytes, std::size_t len) {
  return Bn(BN_bin2bn(bytes, static_cast<int>(len), nullptr));
}

Bytes bn_to_bytes32(const BIGNUM* v) {
  Bytes out(32);
  EXPECT_EQ(BN_bn2binpad(v, out.data(), 32), 32);
  return out;
}

const char* model_hash_hex(const std::string& label) {
  for (const ModelHash& h : kModelHashes) {
    if (label == h.label) return h.hash_hex;
  }
  ADD_FAILURE() << "no model hash for " << label;
  return "0";
}

// formula_secret evaluates, with the model's gamma and identity hashes,
//   (c1 * (fgamma - delta) * gamma^-1 + d * c2) * delta^-1  mod r
// where delta and fgamma run over |others|, the blob labels other than the
// pivot; c1, c2 and d are read from |header| and |key| as given.
Bytes formula_secret(const std::vector<std::string>& others, const Bytes& key,
                     const Bytes& header) {
  const BnCtx ctx(BN_CTX_new());
  const Bn r = bn_hex(kModulusHex);
  const Bn gamma = bn_hex(kGammaHex);
  const Bn d = bn_bytes(key.data() + 32, 32);
  const Bn c1 = bn_bytes(header.data(), 32);
  const Bn c2 = bn_bytes(header.data() + 32, 32);
  Bn delta(BN_new());
  Bn fgamma(BN_new());
  BN_one(delta.get());
  BN_one(fgamma.get());
  for (const std::string& label : others) {
    const Bn h = bn_hex(model_hash_hex(label));
    const Bn s(BN_new());
    BN_mod_mul(delta.get(), delta.get(), h.get(), r.get(), ctx.get());
    BN_mod_add(s.get(), gamma.get(), h.get(), r.get(), ctx.get());
    BN_mod_mul(fgamma.get(), fgamma.get(), s.get(), r.get(), ctx.get());
  }
  const Bn gamma_inv(BN_mod_inverse(nullptr, gamma.get(), r.get(), ctx.get()));
  const Bn delta_inv(BN_mod_inverse(nullptr, delta.get(), r.get(), ctx.get()));
  const Bn t(BN_new());
  const Bn t2(BN_new());
  BN_mod_sub(t.get(), fgamma.get(), delta.get(), r.get(), ctx.get());
  BN_mod_mul(t.get(), t.get(), gamma_inv.get(), r.get(), ctx.get());
  BN_mod_mul(t.get(), t.get(), c1.get(), r.get(), ctx.get());
  BN_mod_mul(t2.get(), d.get(), c2.get(), r.get(), ctx.get());
  BN_mod_add(t.get(), t.get(), t2.get(), r.get(), ctx.get());
  BN_mod_mul(t.get(), t.get(), delta_inv.get(), r.get(), ctx.get());
  return bn_to_bytes32(t.get());
}

Bytes flipped(Bytes b, std::size_t index) {
  b[index] ^= 0x5a;
  return b;
}

// raised_by_r adds r to the 32-byte half at |offset|: the same residue, read
// unreduced. Every genuine half is below r, so the sum still fits 256 bits.
Bytes raised_by_r(Bytes b, std::size_t offset) {
  const Bn r = bn_hex(kModulusHex);
  const Bn v = bn_bytes(b.data() + offset, 32);
  EXPECT_TRUE(BN_add(v.get(), v.get(), r.get()));
  EXPECT_LE(BN_num_bits(v.get()), 256);
  EXPECT_EQ(BN_bn2binpad(v.get(), b.data() + offset, 32), 32);
  return b;
}

// all_ones sets the 32-byte half at |offset| to 2^256 - 1, the largest value
// a half can carry.
Bytes all_ones(Bytes b, std::size_t offset) {
  std::fill(b.begin() + static_cast<std::ptrdiff_t>(offset),
            b.begin() + static_cast<std::ptrdiff_t>(offset + 32), std::uint8_t{0xff});
  return b;
}

// --- Fixture -------------------------------------------------------------------

class Decapsulation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(provider_);
    for (const char* name : {"alice", "bob", "carol"}) {
      keys_.push_back(extract_key(provider_.get(), bytes_of(name)));
    }
    sent_ = encapsulate(provider_.get(), blob_, bytes_of("decap-seed"));
    ASSERT_EQ(sent_.status, 0) << last_error();
  }

  const Bytes& key_of(const std::string& label) const {
    return label == "alice" ? keys_[0] : label == "bob" ? keys_[1] : keys_[2];
  }
  const Bytes& header() const { return sent_.first; }
  const Bytes& k() const { return sent_.second; }

  Provider provider_ = new_provider(kMasterSeed, 64);
  Bytes blob_ = make_blob({"alice", "bob", "carol"});
  std::vector<Bytes> keys_;
  CallResult sent_;
};

// The pasted model values are the ones this handle works with: x is the
// model's identity hash and (gamma + x) * d = 1 with the model's gamma.
TEST_F(Decapsulation, FixtureAgreesWithTheModel) {
  const BnCtx ctx(BN_CTX_new());
  const Bn r = bn_hex(kModulusHex);
  const Bn gamma = bn_hex(kGammaHex);
  for (const char* name : {"alice", "bob", "carol"}) {
    SCOPED_TRACE(name);
    const Bytes& key = key_of(name);
    EXPECT_EQ(to_hex(key).substr(0, 64), model_hash_hex(name));
    const Bn x = bn_bytes(key.data(), 32);
    const Bn d = bn_bytes(key.data() + 32, 32);
    const Bn product(BN_new());
    BN_mod_add(product.get(), gamma.get(), x.get(), r.get(), ctx.get());
    BN_mod_mul(product.get(), product.get(), d.get(), r.get(), ctx.get());
    EXPECT_TRUE(BN_is_one(product.get()));
  }
  EXPECT_EQ(formula_secret({"alice", "carol"}, key_of("bob"), header()), k());
}

TEST_F(Decapsulation, RefusesNullRequiredPointers) {
  struct Case {
    const char* what;
    bool null_provider, null_label, null_key, null_context, null_header, null_secret_len;
  };
  const Case cases[] = {
      {"provider", true, false, false, false, false, false},
      {"label", false, true, false, false, false, false},
      {"user key", false, false, true, false, false, false},
      {"context", false, false, false, true, false, false},
      {"header", false, false, false, false, true, false},
      {"secret length", false, false, false, false, false, true},
  };
  const Bytes bob = bytes_of("bob");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plant_error_text();
    Bytes secret(32, kFill);
    std::size_t secret_len = secret.size();
    EXPECT_EQ(ketvo_ibbe_provider_decapsulate_label(
                  c.null_provider ? nullptr : provider_.get(), c.null_label ? nullptr : bob.data(),
                  bob.size(), c.null_key ? nullptr : key_of("bob").data(), 64,
                  c.null_context ? nullptr : blob_.data(), blob_.size(),
                  c.null_header ? nullptr : header().data(), 64, secret.data(),
                  c.null_secret_len ? nullptr : &secret_len),
              -1);
    EXPECT_EQ(last_error(), "invalid args");
    EXPECT_EQ(secret, Bytes(32, kFill));
    EXPECT_EQ(secret_len, 32u);
  }
}

// The lengths are tested before the size query, so a null out_secret does
// not hide a bad length.
TEST_F(Decapsulation, RefusesKeyAndHeaderLengthsOtherThan64) {
  struct Case {
    std::size_t key_len;
    std::size_t header_len;
  };
  const Case cases[] = {{63, 64}, {65, 64}, {0, 64}, {64, 63}, {64, 65}, {64, 0}};
  const Bytes bob = bytes_of("bob");
  Bytes long_key = key_of("bob");
  long_key.push_back(0);
  Bytes long_header = header();
  long_header.push_back(0);
  for (const Case& c : cases) {
    for (const bool null_secret : {false, true}) {
      SCOPED_TRACE("key " + std::to_string(c.key_len) + ", header " + std::to_string(c.header_len) +
                   (null_secret ? ", null secret" : ""));
      plant_error_text();
      Bytes secret(32, kFill);
      std::size_t secret_len = 7;
      EXPECT_EQ(ketvo_ibbe_provider_decapsulate_label(
                    provider_.get(), bob.data(), bob.size(), long_key.data(), c.key_len,
                    blob_.data(), blob_.size(), long_header.data(), c.header_len,
                    null_secret ? nullptr : secret.data(), &secret_len),
                -1);
      EXPECT_EQ(last_error(), "bad key or header length");
      EXPECT_EQ(secret_len, 7u);
      EXPECT_EQ(secret, Bytes(32, kFill));
    }
  }
}

// The secret size is settled before the blob is parsed.
TEST_F(Decapsulation, SettlesSecretSizeBeforeParsing) {
  struct Case {
    const char* what;
    bool null_secret;
    std::size_t capacity;
    std::int32_t status;
  };
  const Case cases[] = {{"null secret", true, 0, 1}, {"capacity 31", false, 31, -1}};
  const Bytes malformed = {0, 0, 0};
  const Bytes bob = bytes_of("bob");
  for (const Bytes& blob : {blob_, malformed}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (blob.size() == 3 ? ", malformed blob" : ""));
      const std::string planted = plant_error_text();
      Bytes secret(32, kFill);
      std::size_t secret_len = c.capacity;
      EXPECT_EQ(ketvo_ibbe_provider_decapsulate_label(
                    provider_.get(), bob.data(), bob.size(), key_of("bob").data(), 64, blob.data(),
                    blob.size(), header().data(), 64, c.null_secret ? nullptr : secret.data(),
                    &secret_len),
                c.status);
      EXPECT_EQ(secret_len, 32u);
      EXPECT_EQ(last_error(), planted);
      EXPECT_EQ(secret, Bytes(32, kFill));
    }
  }
}

TEST_F(Decapsulation, WritesNoBytePastTheSecret) {
  const Bytes bob = bytes_of("bob");
  Bytes secret(40, kFill);
  std::size_t secret_len = secret.size();
  ASSERT_EQ(ketvo_ibbe_provider_decapsulate_label(
                provider_.get(), bob.data(), bob.size(), key_of("bob").data(), 64, blob_.data(),
                blob_.size(), header().data(), 64, secret.data(), &secret_len),
            0)
      << last_error();
  EXPECT_EQ(secret_len, 32u);
  EXPECT_EQ(Bytes(secret.begin(), secret.begin() + 32), k());
  EXPECT_EQ(Bytes(secret.begin() + 32, secret.end()), Bytes(8, kFill));
}

TEST_F(Decapsulation, PassesTheParsersMessageOn) {
  plant_error_text();
  EXPECT_EQ(
      decapsulate(provider_.get(), bytes_of("bob"), key_of("bob"), {0, 0, 0}, header()).status, -1);
  EXPECT_EQ(last_error(), "short labels blob");
}

TEST_F(Decapsulation, RefusesAKeyOfAnotherLabelOrAPivotOutsideTheBlob) {
  // x = H(bob) + r: the same residue, but x is compared exactly as read.
  const BnCtx ctx(BN_CTX_new());
  Bytes unreduced_key = key_of("bob");
  {
    const Bn x = bn_bytes(unreduced_key.data(), 32);
    const Bn r = bn_hex(kModulusHex);
    ASSERT_EQ(BN_add(x.get(), x.get(), r.get()), 1);
    ASSERT_LE(BN_num_bits(x.get()), 256);
    ASSERT_EQ(BN_bn2binpad(x.get(), unreduced_key.data(), 32), 32);
  }
  const Bytes empty_label;
  const Bytes empty_label_key = extract_key(provider_.get(), empty_label);
  struct Case {
    const char* what;
    Bytes label;
    Bytes key;
    Bytes blob;
    const char* message;
  };
  const Case cases[] = {
      {"key of another label", bytes_of("bob"), key_of("alice"), blob_, "pivot/user_key mismatch"},
      {"x unreduced by r", bytes_of("bob"), unreduced_key, blob_, "pivot/user_key mismatch"},
      // The member's own key with one byte of x changed, at either end.
      {"x with its first byte changed", bytes_of("bob"), flipped(key_of("bob"), 0), blob_,
       "pivot/user_key mismatch"},
      {"x with its last byte changed", bytes_of("bob"), flipped(key_of("bob"), 31), blob_,
       "pivot/user_key mismatch"},
      {"pivot missing from blob", bytes_of("bob"), key_of("bob"), make_blob({"alice", "carol"}),
       "pivot not authorized in context"},
      {"blob without labels",
       bytes_of("bob"),
       key_of("bob"),
       {0, 0, 0, 0},
       "pivot not authorized in context"},
      {"empty pivot with its own key", empty_label, empty_label_key, blob_,
       "pivot not authorized in context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plant_error_text();
    const CallResult got = decapsulate(provider_.get(), c.label, c.key, c.blob, header());
    EXPECT_EQ(got.status, -1);
    EXPECT_EQ(last_error(), c.message);
    EXPECT_EQ(got.first.size(), 32u);  // length left as the caller set it
  }
}

// Nothing authenticates the header, the d half or the blob: a tampered one
// gives status 0 and exactly the secret the decapsulation formula yields for
// it, computed here with the model's gamma and identity hashes.
TEST_F(Decapsulation, TamperedInputsGiveTheFormulasSecret) {
  const CallResult solo_sent = encapsulate(provider_.get(), make_blob({"bob"}), bytes_of("solo"));
  ASSERT_EQ(solo_sent.status, 0);
  const Bytes other_blob = make_blob({"bob", "dave"});
  struct Case {
    const char* what;
    Bytes key;
    Bytes header;
    Bytes blob;
    std::vector<std::string> others;  // blob labels other than the pivot
    Bytes encapsulated;
    bool changes_secret;
  };
  const Case cases[] = {
      {"changed d", flipped(key_of("bob"), 40), header(), blob_, {"alice", "carol"}, k(), true},
      {"changed c2", key_of("bob"), flipped(header(), 50), blob_, {"alice", "carol"}, k(), true},
      {"changed c1, several labels",
       key_of("bob"),
       flipped(header(), 10),
       blob_,
       {"alice", "carol"},
       k(),
       true},
      // Alone in its blob the pivot has p_gamma = 0, so c1 drops out.
      {"changed c1, pivot alone",
       key_of("bob"),
       flipped(solo_sent.first, 10),
       make_blob({"bob"}),
       {},
       solo_sent.second,
       false},
      {"another blob holding the pivot", key_of("bob"), header(), other_blob, {"dave"}, k(), true},
      // d, c1 and c2 are read unreduced and act as their residues.
      {"d raised by r",
       raised_by_r(key_of("bob"), 32),
       header(),
       blob_,
       {"alice", "carol"},
       k(),
       false},
      {"c1 raised by r",
       key_of("bob"),
       raised_by_r(header(), 0),
       blob_,
       {"alice", "carol"},
       k(),
       false},
      {"c2 raised by r",
       key_of("bob"),
       raised_by_r(header(), 32),
       blob_,
       {"alice", "carol"},
       k(),
       false},
      {"d, c1 and c2 all ones",
       all_ones(key_of("bob"), 32),
       all_ones(all_ones(header(), 0), 32),
       blob_,
       {"alice", "carol"},
       k(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CallResult got = decapsulate(provider_.get(), bytes_of("bob"), c.key, c.blob, c.header);
    ASSERT_EQ(got.status, 0) << last_error();
    EXPECT_EQ(to_hex(got.first), to_hex(formula_secret(c.others, c.key, c.header)));
    EXPECT_EQ(got.first != c.encapsulated, c.changes_secret);
  }
}

// Any handle of the same master seed decapsulates; the handle's label bound
// plays no part.
TEST_F(Decapsulation, WorksOnAnotherHandleOfTheSameMasterSeed) {
  const Provider twin = new_provider(kMasterSeed, 0);
  ASSERT_TRUE(twin);
  for (const char* name : {"alice", "bob", "carol"}) {
    SCOPED_TRACE(name);
    const CallResult got = decapsulate(twin.get(), bytes_of(name), key_of(name), blob_, header());
    ASSERT_EQ(got.status, 0) << last_error();
    EXPECT_EQ(got.first, k());
  }
}

}  // namespace
}  // namespace ketvo_test
