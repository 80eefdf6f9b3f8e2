// SPDX-License-Identifier: Apache-2.0
// The library against the known answers of the independent Python model
// (tests/vectors/ibbe_kat.json): digests, user keys, headers, secrets and
// every member's decapsulation, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "broadcast_calls.h"
#include "kat_vectors.h"
#include "test_support.h"

namespace ketvo_test {
namespace {

// Runs the library's C interface on cases read from a vector file, then tests the reader that
// loads that file. The KnownAnswer tests walk the same list of cases; those that call the library
// on a case build a provider from its master seed, so no provider state passes from one case to
// the next. Byte strings are mostly compared as hex, which makes a mismatch readable in the log.
// The KatReader tests need no provider: they pass JSON text or a path to the reader and check the
// error or the decoded fields.
const KatFile& vectors() { return known_answers(); }

// A failed creation is only recorded here, because EXPECT does not stop the caller. Callers
// therefore assert that the returned provider is set before they use it.
Provider provider_for(const KatCase& c) {
  ketvo_ibbe_provider* p = nullptr;
  // The label limit is 64 or the case's own label count, whichever is larger: 3 labels give 64,
  // 100 labels give 100. The explicit template argument is needed because size() and the literal
  // 64 have different types.
  const auto max_labels = static_cast<std::uint32_t>(std::max<std::size_t>(c.labels.size(), 64));
  EXPECT_EQ(ketvo_ibbe_provider_new(c.master_seed.data(), c.master_seed.size(), max_labels, &p), 0)
      << last_error();
  return Provider(p);
}

// Returns the whole KETVO_IBBE_INFO_LEN buffer, not cut to the length the call reports, so search
// the result for a substring rather than comparing it whole.
std::string description() {
  std::string text(KETVO_IBBE_INFO_LEN, '\0');
  std::size_t len = text.size();
  EXPECT_EQ(ketvo_ibbe_provider_info(text.data(), &len), 0);
  return text;
}

TEST(KnownAnswer, FileDescribesThisFamilyAndHoldsCases) {
  const KatFile& file = vectors();
  // The quotes on both sides of the value make this a whole match: a family "f" is not found in a
  // description that says "fam".
  EXPECT_NE(description().find("\"family_id\":\"" + file.family_id + "\""), std::string::npos);
  // With no cases, the loops in the tests below would run zero times and pass without checking
  // anything.
  EXPECT_FALSE(file.cases.empty());
}

// The vectors' blobs are what the test's own encoder makes of the labels in
// the order given, so the cases below exercise the blobs they claim to.
TEST(KnownAnswer, BlobsEncodeTheirLabelsInOrder) {
  for (const KatCase& c : vectors().cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(make_blob(c.labels)), to_hex(c.blob));
    // This must be an ASSERT, since the loop below indexes user_keys by label position and would
    // read past its end if there were fewer keys than labels.
    ASSERT_EQ(c.user_keys.size(), c.labels.size());
    for (std::size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(c.user_keys[i].label, c.labels[i]);
  }
}

TEST(KnownAnswer, PreparedContextsCopyTheBlobAndGiveItsDigest) {
  for (const KatCase& c : vectors().cases) {
    SCOPED_TRACE(c.name);
    const Provider p = provider_for(c);
    ASSERT_TRUE(p);
    Bytes copy(c.blob.size());
    std::size_t copy_len = copy.size();
    Bytes digest(KETVO_IBBE_DIGEST_LEN);
    const std::int32_t status = ketvo_ibbe_provider_prepare_context(
        p.get(), c.blob.data(), c.blob.size(), copy.data(), &copy_len, digest.data());
    // A blob with a zero count parses, as the labels blob tests show, so the refusal of an empty
    // context is a separate rule of this call. Such a case has no copy or digest to compare.
    if (c.labels.empty()) {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(last_error(), "empty context");
      continue;
    }
    ASSERT_EQ(status, 0) << last_error();
    EXPECT_EQ(copy_len, c.blob.size());
    EXPECT_EQ(to_hex(copy), to_hex(c.blob));
    EXPECT_EQ(to_hex(digest), to_hex(c.context_digest));
  }
}

TEST(KnownAnswer, UserKeysMatchByteForByte) {
  for (const KatCase& c : vectors().cases) {
    SCOPED_TRACE(c.name);
    const Provider p = provider_for(c);
    ASSERT_TRUE(p);
    for (const KatUserKey& k : c.user_keys) {
      EXPECT_EQ(to_hex(extract_key(p.get(), k.label)), to_hex(k.user_key));
    }
  }
}

TEST(KnownAnswer, HeadersAndSecretsMatchByteForByte) {
  for (const KatCase& c : vectors().cases) {
    SCOPED_TRACE(c.name);
    const Provider p = provider_for(c);
    ASSERT_TRUE(p);
    // The case's fixed seed is what makes the output comparable byte for byte. Empty label lists
    // are not skipped here, so a case without labels must encapsulate too. The result's first part
    // is the header and its second the secret.
    const CallResult e = encapsulate(p.get(), c.blob, c.encap_seed);
    ASSERT_EQ(e.status, 0) << last_error();
    EXPECT_EQ(to_hex(e.first), to_hex(c.header));
    EXPECT_EQ(to_hex(e.second), to_hex(c.secret));
  }
}

// Decapsulation starts from the file's header and keys, not from the
// library's own, so a fault shared by encapsulation and decapsulation cannot
// cancel out.
TEST(KnownAnswer, EveryMemberDecapsulatesTheSecret) {
  for (const KatCase& c : vectors().cases) {
    SCOPED_TRACE(c.name);
    const Provider p = provider_for(c);
    ASSERT_TRUE(p);
    for (const KatUserKey& k : c.user_keys) {
      // A label can be very long, so the trace shows at most its first 16 bytes, which are 32 hex
      // digits.
      SCOPED_TRACE(to_hex(k.label).substr(0, 32));
      // For decapsulation the result's first part is the secret, not a header.
      const CallResult d = decapsulate(p.get(), k.label, k.user_key, c.blob, c.header);
      ASSERT_EQ(d.status, 0) << last_error();
      EXPECT_EQ(to_hex(d.first), to_hex(c.secret));
    }
  }
}

// The reader itself: it must refuse what it does not understand rather than
// hand the tests half a case, and say why.
TEST(KatReader, RefusesMalformedFiles) {
  using namespace std::string_view_literals;
  struct Case {
    const char* what;
    // A string_view carries its own length, so the entries written with the sv suffix keep their
    // NUL bytes and what follows them; a plain char pointer would end at the first NUL.
    std::string_view text;
    const char* why;  // part of the reader's message
  };
  // Entries that need a real NUL or 0xff byte use ordinary literals, since raw strings leave
  // escapes undecoded. The offsets count from zero: the complete object is 57 bytes, so a NUL
  // right after it is at offset 57, of 58 bytes in all, or of 60 when "{}" follows. The
  // duplicate-key entry also lacks "cases", yet the duplicate is what must be reported.
  const Case cases[] = {
      {"other format", R"({"format":"v2","family_id":"f","cases":[]})", "unknown format \"v2\""},
      {"missing key", R"({"format":"ketvo-ibbe-kat-v1","cases":[]})", "missing key \"family_id\""},
      {"number value", R"({"format":"ketvo-ibbe-kat-v1","family_id":1,"cases":[]})",
       "\"family_id\" is a number, not a string"},
      {"trailing text", R"({"format":"ketvo-ibbe-kat-v1","family_id":"f","cases":[]} x)",
       "expected end of input"},
      {"unterminated", R"({"format":"ketvo-ibbe-kat-v1","family_id":"f","cases":[)",
       "unexpected end of input"},
      {"duplicate key", R"({"format":"ketvo-ibbe-kat-v1","format":"x","family_id":"f"})",
       "duplicate key \"format\""},
      {"not UTF-8", "{\"format\":\"ketvo-ibbe-kat-v1\",\"family_id\":\"\xff\",\"cases\":[]}",
       "invalid string"},
      // A JSON library that stops at a NUL byte would read the object before
      // it, and take no notice of what follows.
      {"NUL after the document",
       "{\"format\":\"ketvo-ibbe-kat-v1\",\"family_id\":\"f\",\"cases\":[]}\0"sv,
       "a NUL byte at offset 57 of 58"},
      {"NUL before trailing text",
       "{\"format\":\"ketvo-ibbe-kat-v1\",\"family_id\":\"f\",\"cases\":[]}\0{}"sv,
       "a NUL byte at offset 57 of 60"},
      {"NUL between tokens", "{\"format\":\"ketvo-ibbe-kat-v1\",\0\"family_id\":\"f\"}"sv,
       "a NUL byte at offset 30 of"},
      {"NUL in a string", "{\"format\":\"ketvo-ibbe-kat-v1\",\"family_id\":\"f\0\",\"cases\":[]}"sv,
       "a NUL byte at offset 44 of"},
      {"bad hex",
       R"({"format":"ketvo-ibbe-kat-v1","family_id":"f","cases":[{"name":"n",)"
       R"("master_seed":"0g","labels":[],"blob":"","context_digest":"","encap_seed":"",)"
       R"("header":"","secret":"","user_keys":[]}]})",
       "case 0: not lower-case hex: \"0g\""},
      {"upper-case hex",
       R"({"format":"ketvo-ibbe-kat-v1","family_id":"f","cases":[{"name":"n",)"
       R"("master_seed":"0A","labels":[],"blob":"","context_digest":"",)"
       R"("encap_seed":"","header":"","secret":"","user_keys":[]}]})",
       "not lower-case hex: \"0A\""},
      {"hex with a space",
       R"({"format":"ketvo-ibbe-kat-v1","family_id":"f","cases":[{"name":"n",)"
       R"("master_seed":"01","labels":[],"blob":"0000 0000","context_digest":"",)"
       R"("encap_seed":"","header":"","secret":"","user_keys":[]}]})",
       "not lower-case hex: \"0000 0000\""},
      {"odd-length label",
       R"({"format":"ketvo-ibbe-kat-v1","family_id":"f","cases":[{"name":"n",)"
       R"("master_seed":"01","labels":["616"],"blob":"","context_digest":"",)"
       R"("encap_seed":"","header":"","secret":"","user_keys":[]}]})",
       "odd-length hex \"616\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop so that a message left by an earlier entry cannot satisfy this one.
    std::string error;
    EXPECT_FALSE(ketvo_kat::parse_kat_json(c.text, error).has_value());
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

// Two failures at different stages: the missing path fails on opening, while a directory gets as
// far as reading. Both messages are compared whole, including the system's error wording, and the
// second must replace the first in the reused string.
TEST(KatReader, NamesTheFileItCannotRead) {
  std::string error;
  EXPECT_FALSE(ketvo_kat::load_kat_file("/no/such/ibbe_kat.json", error).has_value());
  EXPECT_EQ(error, "cannot open /no/such/ibbe_kat.json: No such file or directory");
  EXPECT_FALSE(ketvo_kat::load_kat_file(KETVO_IBBE_TEST_VECTORS_DIR, error).has_value());
  EXPECT_EQ(error, std::string("cannot read ") + KETVO_IBBE_TEST_VECTORS_DIR + ": Is a directory");
}

TEST(KatReader, DecodesEveryField) {
  std::string error;
  const std::optional<KatFile> read = ketvo_kat::parse_kat_json(
      R"({ "format" : "ketvo-ibbe-kat-v1", "family_id": "fam\u0069ly",)"
      "\n"
      R"( "cases": [{"name":"n\"1","master_seed":"01","labels":["6162"],"blob":"0000000100026162",)"
      R"("context_digest":"aa","encap_seed":"","header":"bb","secret":"cc",)"
      R"("user_keys":[{"label":"6162","user_key":"dd"}]}]})",
      error);
  // Dereferencing an empty optional is undefined, so the test has to stop here if parsing failed.
  ASSERT_TRUE(read.has_value()) << error;
  const KatFile& f = *read;
  EXPECT_EQ(f.family_id, "family");
  ASSERT_EQ(f.cases.size(), 1u);
  const KatCase& c = f.cases[0];
  EXPECT_EQ(c.name, "n\"1");
  EXPECT_EQ(c.master_seed, Bytes{0x01});
  EXPECT_EQ(c.labels, std::vector<Bytes>{bytes_of("ab")});
  EXPECT_EQ(to_hex(c.blob), "0000000100026162");
  EXPECT_EQ(c.context_digest, Bytes{0xaa});
  EXPECT_TRUE(c.encap_seed.empty());
  EXPECT_EQ(c.header, Bytes{0xbb});
  EXPECT_EQ(c.secret, Bytes{0xcc});
  ASSERT_EQ(c.user_keys.size(), 1u);
  EXPECT_EQ(c.user_keys[0].label, bytes_of("ab"));
  EXPECT_EQ(c.user_keys[0].user_key, Bytes{0xdd});
}

}  // namespace
}  // namespace ketvo_test
