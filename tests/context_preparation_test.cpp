// SPDX-License-Identifier: Apache-2.0
// ketvo_ibbe_provider_prepare_context through the shared library: argument
// checks, the order of parse, bounds and size query, the copy, and the digest
// against SHA-256 computed here and against the model's known answers.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ketvo_ibbe_provider.h"
#include "test_support.h"

namespace {

using ketvo_test::Bytes;
using ketvo_test::from_hex;
using ketvo_test::last_error;
using ketvo_test::new_provider;
using ketvo_test::Provider;

using Digest = std::array<std::uint8_t, KETVO_IBBE_DIGEST_LEN>;

constexpr std::uint8_t kFill = 0xA5;
constexpr char kFamilyId[] = "ibbe_delerablee_bls12_381_mcl_v1";
const Bytes kThreeLabels = from_hex("000000030005616c706861000462657461000567616d6d61");

// expected_digest is SHA-256 of the family id, one zero byte and |blob|,
// computed with OpenSSL's EVP interface rather than the library's code.
Digest expected_digest(const Bytes& blob) {
  Digest out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const std::uint8_t zero = 0;
  unsigned int len = 0;
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, kFamilyId, std::strlen(kFamilyId)) == 1 &&
                  EVP_DigestUpdate(ctx, &zero, 1) == 1 &&
                  EVP_DigestUpdate(ctx, blob.data(), blob.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out.data(), &len) == 1 && len == out.size();
  EVP_MD_CTX_free(ctx);
  EXPECT_TRUE(ok) << "OpenSSL SHA-256 failed";
  return out;
}

Digest filled_digest() {
  Digest d;
  d.fill(kFill);
  return d;
}

// leave_invalid_args_text leaves a known message behind, so a call that must not
// write the error text can be seen not to.
void leave_invalid_args_text() {
  const std::uint8_t byte = 0;
  ketvo_ibbe_provider* p = nullptr;
  ASSERT_EQ(ketvo_ibbe_provider_new(&byte, 0, 1, &p), -1);
  ASSERT_EQ(last_error(), "invalid args");
}

// leave_short_blob_text leaves a message other than "invalid args" behind.
void leave_short_blob_text(const ketvo_ibbe_provider* provider) {
  const std::uint8_t byte = 0;
  std::size_t len = 0;
  Digest digest{};
  ASSERT_EQ(ketvo_ibbe_provider_prepare_context(provider, &byte, 0, nullptr, &len, digest.data()),
            -1);
  ASSERT_EQ(last_error(), "short labels blob");
}

// blob_of_counters is a blob of |count| distinct 3-byte labels, the big-endian
// counters 0 .. count-1, which is already canonical order.
Bytes blob_of_counters(std::uint32_t count) {
  Bytes blob = {static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
  blob.reserve(4 + std::size_t{count} * 5);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t label[] = {0x00, 0x03, static_cast<std::uint8_t>(i >> 16),
                                  static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    blob.insert(blob.end(), std::begin(label), std::end(label));
  }
  return blob;
}

class PrepareContext : public ::testing::Test {
 protected:
  Provider provider_ = new_provider("context-preparation", 64);

  struct Result {
    std::int32_t status;
    Bytes out_blob;  // the whole buffer, filled with kFill before the call
    std::size_t out_len;
    Digest digest;  // filled with kFill before the call
  };

  // prepare calls the library with a buffer of |capacity| bytes (none when
  // |with_buffer| is false) and returns everything the call could have written.
  // An empty blob is still passed as a non-null pointer.
  static Result prepare(const ketvo_ibbe_provider* provider, const Bytes& blob,
                        std::size_t capacity, bool with_buffer = true) {
    static const std::uint8_t kSomewhere = 0;
    Result r{0, Bytes(capacity, kFill), capacity, filled_digest()};
    r.status = ketvo_ibbe_provider_prepare_context(
        provider, blob.empty() ? &kSomewhere : blob.data(), blob.size(),
        with_buffer ? r.out_blob.data() : nullptr, &r.out_len, r.digest.data());
    return r;
  }
  Result prepare(const Bytes& blob, std::size_t capacity) {
    return prepare(provider_.get(), blob, capacity);
  }
};

TEST_F(PrepareContext, ThreeLabelBlobIsCopiedAndDigested) {
  ASSERT_NE(provider_, nullptr);
  const Result r = prepare(kThreeLabels, 256);
  ASSERT_EQ(r.status, 0) << last_error();
  EXPECT_EQ(r.out_len, 24u);
  EXPECT_EQ(Bytes(r.out_blob.begin(), r.out_blob.begin() + 24), kThreeLabels);
  EXPECT_EQ(Bytes(r.out_blob.begin() + 24, r.out_blob.end()), Bytes(256 - 24, kFill))
      << "bytes past the copy were touched";
  EXPECT_EQ(r.digest, expected_digest(kThreeLabels));
}

// Known answers of the independent model (tests/vectors/ibbe_kat.json, the
// cases named in each row).
TEST_F(PrepareContext, DigestsMatchTheModel) {
  struct Row {
    const char* kat_case;
    const char* blob;
    const char* digest;
  };
  const Row rows[] = {
      {"three-labels", "000000030005616c706861000462657461000567616d6d61",
       "e05a6ba45a768332aa06212183df4793f4e917520d877fd97876f7e2baec8525"},
      {"single-label", "000000010005616c696365",
       "b695ea937c9c9dfac403cab3e365b76bec7078efba12d62f4d6e1360c5879789"},
      {"two-labels", "000000020005616c6963650003626f62",
       "12f0c41d25a13695c0f1215d43702514bb741b8a1ba6e0dee658496cd1c9cb8b"},
      {"binary-labels", "0000000700010000020000000361006200017f0001800001ff0003ff00ff",
       "9b52775b18405c3323b3c63f2e9e5d46c616f0cb017166506d01fae0338ce4ad"},
      {"prefix-labels", "000000030004616c70680005616c7068610008616c706861626574",
       "9cb7fd263d5808181f575fa835c7d3f7af7fe937b1d450e08019f73b5b4c5948"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kat_case);
    const Bytes blob = from_hex(row.blob);
    const Result r = prepare(blob, blob.size());
    ASSERT_EQ(r.status, 0) << last_error();
    EXPECT_EQ(r.out_blob, blob);
    EXPECT_EQ(ketvo_test::to_hex(r.digest.data(), r.digest.size()), row.digest);
  }
}

// The digest carries no key: providers from unrelated seeds agree, also on a
// blob with a 65,535-byte label, and both match SHA-256 computed here.
TEST_F(PrepareContext, DigestIsTheSameUnderEveryProvider) {
  const Provider other = new_provider("a different master seed", 3);
  ASSERT_NE(other, nullptr);
  const Bytes long_label(65535, 0x00);
  const Bytes blobs[] = {kThreeLabels,
                         ketvo_test::make_blob(std::vector<Bytes>{long_label, {0x01}})};
  for (const Bytes& blob : blobs) {
    SCOPED_TRACE(blob.size());
    const Result a = prepare(provider_.get(), blob, blob.size());
    const Result b = prepare(other.get(), blob, blob.size());
    ASSERT_EQ(a.status, 0) << last_error();
    ASSERT_EQ(b.status, 0) << last_error();
    EXPECT_EQ(a.digest, b.digest);
    EXPECT_EQ(a.digest, expected_digest(blob));
  }
}

// A null required pointer is refused first, before the blob is looked at and
// also when only the size is asked for; nothing is written.
TEST_F(PrepareContext, NullRequiredPointersAreInvalidArgs) {
  struct Row {
    const char* name;
    bool provider, blob, out_blob, out_len, digest;
  };
  const Row rows[] = {
      {"null provider", false, true, true, true, true},
      {"null blob", true, false, true, true, true},
      {"null out_blob_len", true, true, true, false, true},
      {"null out_digest", true, true, true, true, false},
      {"null out_digest, size query", true, true, false, true, false},
      {"null provider, size query", false, true, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    leave_short_blob_text(provider_.get());
    Bytes out(64, kFill);
    std::size_t out_len = out.size();
    Digest digest = filled_digest();
    EXPECT_EQ(
        ketvo_ibbe_provider_prepare_context(
            row.provider ? provider_.get() : nullptr, row.blob ? kThreeLabels.data() : nullptr,
            kThreeLabels.size(), row.out_blob ? out.data() : nullptr,
            row.out_len ? &out_len : nullptr, row.digest ? digest.data() : nullptr),
        -1);
    EXPECT_EQ(last_error(), "invalid args");
    EXPECT_EQ(out_len, 64u);
    EXPECT_EQ(out, Bytes(64, kFill));
    EXPECT_EQ(digest, filled_digest());
  }
}

// The blob is parsed and its count bounded before the size of the copy is
// settled: a size query and a short buffer both report a bad blob first.
TEST_F(PrepareContext, BlobIsJudgedBeforeTheSizeQuery) {
  struct Row {
    const char* name;
    Bytes blob;
    std::uint32_t max_labels;
    const char* message;
  };
  const Row rows[] = {
      {"no bytes", {}, 64, "short labels blob"},
      {"three bytes", from_hex("000000"), 64, "short labels blob"},
      {"count 2, one label",
       from_hex("000000020001"
                "61"),
       64, "truncated label length"},
      {"label cut short", from_hex("0000000100036162"), 64, "truncated label bytes"},
      {"empty label", from_hex("000000010000"), 64, "empty label"},
      {"out of order", ketvo_test::make_blob({"beta", "alpha"}), 64, "labels blob not canonical"},
      {"trailing byte",
       from_hex("000000010001"
                "6100"),
       64, "trailing bytes in labels blob"},
      {"huge count",
       from_hex("ffffffff0001"
                "61"),
       64, "truncated label length"},
      {"no labels", from_hex("00000000"), 64, "empty context"},
      {"one label too many", kThreeLabels, 2, "too many labels"},
  };
  for (const Row& row : rows) {
    const Provider p = new_provider("context-preparation", row.max_labels);
    ASSERT_NE(p, nullptr);
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{256}}) {
      for (const bool with_buffer : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + (with_buffer ? ", buffer of " : ", size query, ") +
                     std::to_string(capacity));
        leave_invalid_args_text();
        const Result r = prepare(p.get(), row.blob, capacity, with_buffer);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(last_error(), row.message);
        EXPECT_EQ(r.out_len, capacity);
        EXPECT_EQ(r.out_blob, Bytes(capacity, kFill));
        EXPECT_EQ(r.digest, filled_digest());
      }
    }
  }
}

// A size query on a valid blob reports blob_len and writes nothing else, not
// even the digest, whatever the length held.
TEST_F(PrepareContext, SizeQueryReportsTheBlobLength) {
  for (const std::size_t held : {std::size_t{0}, std::size_t{23}, std::size_t{24},
                                 std::numeric_limits<std::size_t>::max()}) {
    SCOPED_TRACE(held);
    leave_invalid_args_text();
    Result r{0, {}, held, filled_digest()};
    r.status = ketvo_ibbe_provider_prepare_context(provider_.get(), kThreeLabels.data(),
                                                   kThreeLabels.size(), nullptr, &r.out_len,
                                                   r.digest.data());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out_len, kThreeLabels.size());
    EXPECT_EQ(r.digest, filled_digest());
    EXPECT_EQ(last_error(), "invalid args") << "a size query wrote the error text";
  }
}

// Capacity: exactly blob_len or more succeeds and the length is set to
// blob_len; one byte short is refused without a message and without output.
TEST_F(PrepareContext, CapacityDecidesBetweenCopyAndRefusal) {
  const std::size_t n = kThreeLabels.size();
  struct Row {
    std::size_t capacity;
    std::int32_t status;
  };
  const Row rows[] = {{1, -1}, {n - 1, -1}, {n, 0}, {n + 1, 0}, {1000, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.capacity);
    leave_invalid_args_text();
    const Result r = prepare(kThreeLabels, row.capacity);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out_len, n);
    EXPECT_EQ(last_error(), "invalid args") << "the error text changed";
    if (row.status == 0) {
      EXPECT_EQ(Bytes(r.out_blob.begin(), r.out_blob.begin() + n), kThreeLabels);
      EXPECT_EQ(Bytes(r.out_blob.begin() + n, r.out_blob.end()), Bytes(row.capacity - n, kFill));
      EXPECT_EQ(r.digest, expected_digest(kThreeLabels));
    } else {
      EXPECT_EQ(r.out_blob, Bytes(row.capacity, kFill));
      EXPECT_EQ(r.digest, filled_digest());
    }
  }
}

// The count must lie in 1 .. max_labels, compared as unsigned 32-bit values.
TEST_F(PrepareContext, LabelCountIsBoundedByMaxLabels) {
  const Bytes one = ketvo_test::make_blob({"alpha"});
  const Bytes empty = from_hex("00000000");
  struct Row {
    const char* name;
    const Bytes& blob;
    std::uint32_t max_labels;
    const char* message;  // null: accepted
  };
  const Row rows[] = {
      {"count = max_labels", kThreeLabels, 3, nullptr},
      {"count = max_labels + 1", kThreeLabels, 2, "too many labels"},
      {"max_labels 0, one label", one, 0, "too many labels"},
      {"max_labels 0, no labels", empty, 0, "empty context"},
      {"max_labels 1, one label", one, 1, nullptr},
      {"max_labels 2^32-1", kThreeLabels, std::numeric_limits<std::uint32_t>::max(), nullptr},
      {"max_labels 2^32-1, no labels", empty, std::numeric_limits<std::uint32_t>::max(),
       "empty context"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Provider p = new_provider("bounds", row.max_labels);
    ASSERT_NE(p, nullptr);
    leave_invalid_args_text();
    const Result r = prepare(p.get(), row.blob, 64);
    if (row.message == nullptr) {
      EXPECT_EQ(r.status, 0) << last_error();
      EXPECT_EQ(r.out_len, row.blob.size());
      EXPECT_EQ(r.digest, expected_digest(row.blob));
    } else {
      EXPECT_EQ(r.status, -1);
      EXPECT_EQ(last_error(), row.message);
      EXPECT_EQ(r.out_len, 64u);
      EXPECT_EQ(r.digest, filled_digest());
    }
  }
}

TEST(PrepareLargeContext, MillionLabelsArePrepared) {
  constexpr std::uint32_t kCount = 1'000'000;
  const Bytes blob = blob_of_counters(kCount);
  const Provider p = new_provider("large context", kCount);
  ASSERT_NE(p, nullptr);
  Bytes out(blob.size());
  std::size_t out_len = out.size();
  Digest digest{};
  ASSERT_EQ(ketvo_ibbe_provider_prepare_context(p.get(), blob.data(), blob.size(), out.data(),
                                                &out_len, digest.data()),
            0)
      << last_error();
  EXPECT_EQ(out_len, blob.size());
  EXPECT_TRUE(out == blob) << "the copy differs";
  EXPECT_EQ(digest, expected_digest(blob));

  const Provider smaller = new_provider("large context", kCount - 1);
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(ketvo_ibbe_provider_prepare_context(smaller.get(), blob.data(), blob.size(), out.data(),
                                                &out_len, digest.data()),
            -1);
  EXPECT_EQ(last_error(), "too many labels");
}

}  // namespace
