// SPDX-License-Identifier: Apache-2.0
// The C++ interface (ketvo_ibbe_provider.hpp) over the shared library: a host
// that builds a blob from unsorted labels and runs a broadcast without ever
// sizing a buffer or seeing status 1, the library's messages in its errors,
// the labels blob builder's output and refusals, and handle ownership.
// Expected bytes are the independent model's answers (tests/vectors/ibbe_kat.json).
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ketvo_ibbe_provider.hpp"
#include "test_support.h"

namespace {

namespace ibbe = ketvo::ibbe;
using ibbe::byte_view;
using ketvo_test::from_hex;

// N is deduced from the argument, so this one overload serves digests, headers, secrets and user
// keys, whatever their fixed length. Comparing hex text also makes a mismatch readable in the test
// log.
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
  return ketvo_test::to_hex(bytes.data(), N);
}
std::string hex(const ibbe::Bytes& bytes) { return ketvo_test::to_hex(bytes); }

// Case "three-labels": master seed "kat-seed1", encapsulation seed "seed".
constexpr std::string_view kMasterSeed = "kat-seed1";
// Read as a 4-byte big-endian count and then a 2-byte length before each label: 00000003, 0005
// "alpha", 0004 "beta", 0005 "gamma", which is 4 + 7 + 6 + 7 = 24 bytes.
constexpr char kThreeBlob[] = "000000030005616c706861000462657461000567616d6d61";
constexpr char kThreeDigest[] = "e05a6ba45a768332aa06212183df4793f4e917520d877fd97876f7e2baec8525";
constexpr char kThreeHeader[] =
    "1ed5e2968858f56895e2cccd1ae11eed0caf872493c76cb7e70ccad11c26a7bf"
    "5639679ae8812e66e575f12fd76b41f332c81be91e46cc3fd145fde0af9cf775";
constexpr char kThreeSecret[] = "0e27e9098dd08b94e8d0dc72641a5cce7cda691142da591cf0f2523a9d3f7ce7";
// One member of the context with the user key expected for its label. The key is 128 hex digits,
// so 64 bytes once decoded.
struct Member {
  std::string_view label;
  const char* user_key;
};
// Keep "beta" at index 1: the error tests below take kThreeMembers[1].user_key as beta's key and
// pair it with fixed labels.
constexpr Member kThreeMembers[] = {
    {"alpha",
     "028ee3567fecd4ee2c01beabe2794c487d9bb7460f870e71ac2c6867aba5c684"
     "11a575a8ccd51b8c7da514943a22266c725552880e4015d03a4ef58cbe23cf15"},
    {"beta",
     "2e8e6394c01b4705d9eb724b6eddf7f2f2527233819b6cdd90827af38c2f302b"
     "2005c48ba75a051578a0b2886f7bf07f2d856296c45762051829e4edca6a3f3e"},
    {"gamma",
     "052f5fd17e654d61b3123aa7ff5e01dfc00fb5209c2f9254eaa2bc02949f827f"
     "735b50b892c505c914fb6227c4f3fb1f53eccdc54b1645b7a96f583a8ec6b4cb"},
};
// Case "empty-encap-seed": the same context and master seed, a seed of no bytes.
constexpr char kEmptySeedHeader[] =
    "551b91250e77eb203df9d7d839a450f189bce2371b6a10ae2bd65b4d4fca9a81"
    "360abdaf4dbd9d01a8cb238ec027db0a3705ac17a9ae5661906caf6739755b0d";
constexpr char kEmptySeedSecret[] =
    "163491544c49a8d2ef31b6e0a944c49d715d68cf6b834a8d0ce76d06d8f6c68a";

// A Provider owns its handle and frees it, so a copy would leave two owners of the same handle.
// These checks stop the build if copying ever becomes possible.
static_assert(!std::is_copy_constructible_v<ibbe::Provider>);
static_assert(!std::is_copy_assignable_v<ibbe::Provider>);
// Containers such as std::vector can keep their contents intact on a failed reallocation of a
// move-only type only if its move cannot throw.
static_assert(std::is_nothrow_move_constructible_v<ibbe::Provider>);
static_assert(std::is_nothrow_move_assignable_v<ibbe::Provider>);

// Reports a failed creation with EXPECT, because the ASSERT macros return nothing and cannot be
// used in a function that has a result. The caller then gets an empty Provider and the test is
// already marked as failed.
ibbe::Provider make_provider(std::string_view seed, std::uint32_t max_labels = 64) {
  auto created = ibbe::Provider::create(byte_view(seed), max_labels);
  EXPECT_TRUE(created) << created.message();
  // The value has to be taken from an rvalue Result, since a Provider can be moved but not copied.
  return created ? std::move(created).value() : ibbe::Provider();
}

class CppBroadcast : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test sees a provider that another one has
  // used. The label limit is the default of 64.
  ibbe::Provider provider_ = make_provider(kMasterSeed);
};

TEST_F(CppBroadcast, UnsortedLabelsGiveTheKnownAnswersWithoutAnySize) {
  // The order given here differs from the blob's order on purpose: the builder has to sort, and
  // the library refuses a blob that is not in canonical order.
  auto blob = ibbe::build_labels_blob({"gamma", "alpha", "beta"});
  ASSERT_TRUE(blob) << blob.message();
  EXPECT_EQ(hex(*blob), kThreeBlob);

  auto context = provider_.prepare_context(*blob);
  ASSERT_TRUE(context) << context.message();
  // The input is canonical already, so preparing it must give back the same bytes. The later steps
  // work on this returned copy.
  EXPECT_EQ(context->blob, *blob);
  EXPECT_EQ(hex(context->digest), kThreeDigest);

  // The explicit seed makes encapsulation repeatable, which is what allows the header and secret
  // to be compared with fixed answers.
  auto sent = provider_.encapsulate(context->blob, byte_view("seed"));
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_EQ(hex(sent->header), kThreeHeader);
  EXPECT_EQ(hex(sent->secret), kThreeSecret);

  // Each member goes the receiver's way: a key is extracted for its label, then that key opens the
  // one shared header. Comparing with sent->secret ties the receiver's result to the sender's, and
  // the sender's was checked against the known answer above.
  for (const Member& member : kThreeMembers) {
    SCOPED_TRACE(member.label);
    auto key = provider_.extract_user_key(byte_view(member.label));
    ASSERT_TRUE(key) << key.message();
    EXPECT_EQ(hex(*key), member.user_key);
    auto received =
        provider_.decapsulate(byte_view(member.label), *key, context->blob, sent->header);
    ASSERT_TRUE(received) << received.message();
    EXPECT_EQ(received.status(), KETVO_IBBE_OK);
    EXPECT_EQ(*received, sent->secret);
  }
}

// A default std::span carries a null pointer, which the C ABI refuses even
// for zero bytes; the interface must pass empty inputs as empty, not null.
TEST_F(CppBroadcast, EmptySeedAndEmptyLabelAreInputsNotMissingOnes) {
  // This blob goes straight to encapsulate without prepare_context, which works because it is
  // already canonical.
  const ibbe::Bytes blob = from_hex(kThreeBlob);
  auto sent = provider_.encapsulate(blob, ibbe::ByteView{});
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_EQ(hex(sent->header), kEmptySeedHeader);
  EXPECT_EQ(hex(sent->secret), kEmptySeedSecret);

  // The reference key comes from the C function, called with a valid pointer and length 0. The C++
  // call on an empty view must yield the same key, which shows that the empty label reached the
  // library as an empty input.
  std::array<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> direct{};
  std::size_t direct_len = direct.size();
  const std::uint8_t nothing = 0;
  ASSERT_EQ(ketvo_ibbe_provider_extract_user_key(provider_.get(), &nothing, 0, direct.data(),
                                                 &direct_len),
            KETVO_IBBE_OK);
  auto key = provider_.extract_user_key(ibbe::ByteView{});
  ASSERT_TRUE(key) << key.message();
  EXPECT_EQ(*key, direct);
}

TEST(CppLibrary, DescribesItselfAndPassesItsSelfTest) {
  EXPECT_EQ(ibbe::abi_version(), 27);
  EXPECT_TRUE(ibbe::abi_compatible());
  auto description = ibbe::info();
  ASSERT_TRUE(description) << description.message();
  // The text is compared as a whole, so field order and spacing count too. The adjacent raw
  // literals join into one line with no breaks between them.
  EXPECT_EQ(*description,
            R"({"provider_name":"ketvo_ibbe_exact_reference",)"
            R"("family_id":"ibbe_delerablee_bls12_381_mcl_v1",)"
            R"("backend":"native_exact_bignum_reference",)"
            R"("header_semantics":"c1||c2 big-endian Fr exponents",)"
            R"("user_key_semantics":"x||d big-endian Fr","header_len":64,"secret_len":32})");
  auto passed = ibbe::self_test();
  EXPECT_TRUE(passed) << passed.message();
  EXPECT_EQ(passed.status(), KETVO_IBBE_OK);
  EXPECT_TRUE(passed.message().empty());
}

// ---- errors ---------------------------------------------------------------------

struct Refusal {
  const char* what;
  // Holding the call in a function delays it until the loop reaches its row, so each failure
  // happens right before its own checks.
  std::function<std::pair<std::int32_t, std::string>()> call;
  const char* message;
};

// Reduces results of different value types to one pair type, so that they fit in one table. The
// message is copied into a string because the Result is often a temporary that is gone once the
// row's lambda returns.
template <class T>
std::pair<std::int32_t, std::string> outcome(const ibbe::Result<T>& result) {
  return {result.status(), std::string(result.message())};
}

TEST(CppErrors, CarryTheLibrarysStatusAndMessage) {
  const ibbe::Provider provider = make_provider(kMasterSeed);
  // The limit of 2 is one below the three labels in the blob, so the same blob that suits the
  // other provider is refused here.
  const ibbe::Provider small = make_provider(kMasterSeed, 2);
  ibbe::Provider moved_from = make_provider(kMasterSeed);
  // The handle now belongs to taker, and moved_from holds none. A call on it must come back as an
  // ordinary error.
  const ibbe::Provider taker = std::move(moved_from);
  const ibbe::Bytes blob = from_hex(kThreeBlob);
  const ibbe::Bytes header = from_hex(kThreeHeader);
  const ibbe::Bytes beta_key = from_hex(kThreeMembers[1].user_key);
  // A canonical context of two labels that leaves out "beta".
  const ibbe::Bytes alpha_gamma = ketvo_test::make_blob({"alpha", "gamma"});
  const Refusal refusals[] = {
      {"master seed of no bytes",
       [] { return outcome(ibbe::Provider::create(ibbe::ByteView{}, 1)); }, "invalid args"},
      {"blob out of order",
       [&] {
         return outcome(provider.prepare_context(ketvo_test::make_blob({"b", "a"})));
       },
       "labels blob not canonical"},
      {"context without labels",
       [&] { return outcome(provider.prepare_context(from_hex("00000000"))); }, "empty context"},
      {"more labels than max_labels", [&] { return outcome(small.prepare_context(blob)); },
       "too many labels"},
      {"3-byte blob",
       [&] { return outcome(provider.encapsulate(from_hex("000000"), byte_view("seed"))); },
       "short labels blob"},
      {"63-byte user key",
       [&] {
         // Views the first 63 of the key's 64 bytes, so the length is the one thing wrong with
         // this call.
         const ibbe::ByteView short_key(beta_key.data(), 63);
         return outcome(provider.decapsulate(byte_view("beta"), short_key, blob, header));
       },
       "bad key or header length"},
      {"another label's user key",
       [&] { return outcome(provider.decapsulate(byte_view("alpha"), beta_key, blob, header)); },
       "pivot/user_key mismatch"},
      {"label outside the context",
       [&] {
         // Label and key belong together here, unlike in the row above, so the refusal comes from
         // the label's absence from the context.
         return outcome(provider.decapsulate(byte_view("beta"), beta_key, alpha_gamma, header));
       },
       "pivot not authorized in context"},
      {"moved-from provider",
       [&] { return outcome(moved_from.extract_user_key(byte_view("beta"))); }, "invalid args"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    const auto [status, message] = refusal.call();
    EXPECT_EQ(status, KETVO_IBBE_FAILURE);
    EXPECT_EQ(message, refusal.message);
  }
}

// The library's text is one buffer that the next failure overwrites; an
// Error must keep the message of its own failure.
TEST(CppErrors, KeepTheirMessageAfterLaterFailures) {
  const ibbe::Provider provider = make_provider(kMasterSeed);
  auto mismatch = provider.decapsulate(byte_view("alpha"), from_hex(kThreeMembers[1].user_key),
                                       from_hex(kThreeBlob), from_hex(kThreeHeader));
  ASSERT_FALSE(mismatch);
  // A second failure with a different text, made while the first Result is still held.
  auto later = ibbe::Provider::create(ibbe::ByteView{}, 1);
  ASSERT_FALSE(later);
  // Proves that the library's buffer really was overwritten. Without this the last check could
  // pass even if the error merely pointed into that buffer.
  ASSERT_EQ(ibbe::last_error(), "invalid args");
  EXPECT_EQ(mismatch.error().message, "pivot/user_key mismatch");
}

// ---- labels blob builder ------------------------------------------------------------

TEST(CppLabelsBlob, MatchesTheKnownAnswerBlobsFromAnyOrder) {
  // Case "binary-labels": zero bytes inside labels and bytes above 0x7f.
  const std::vector<ibbe::Bytes> binary = {from_hex("ff"),   from_hex("610062"), from_hex("80"),
                                           from_hex("0000"), from_hex("ff00ff"), from_hex("7f"),
                                           from_hex("00")};
  // The expected order is 00, 0000, 610062, 7f, 80, ff, ff00ff. Bytes compare as unsigned, or 80
  // would come before 00, and content goes before length, since the 3-byte 610062 precedes the
  // 1-byte 7f.
  auto binary_blob = ibbe::build_labels_blob(binary);
  ASSERT_TRUE(binary_blob) << binary_blob.message();
  EXPECT_EQ(hex(*binary_blob), "0000000700010000020000000361006200017f0001800001ff0003ff00ff");

  // Case "prefix-labels": a proper prefix sorts first.
  auto prefix_blob = ibbe::build_labels_blob({"alphabet", "alph", "alpha"});
  ASSERT_TRUE(prefix_blob) << prefix_blob.message();
  EXPECT_EQ(hex(*prefix_blob), "000000030004616c70680005616c7068610008616c706861626574");

  // Case "zero-labels".
  auto empty_blob = ibbe::build_labels_blob(std::vector<std::string>{});
  // The builder accepts zero labels and writes just the count. It is prepare_context that refuses
  // these four bytes, with "empty context".
  ASSERT_TRUE(empty_blob) << empty_blob.message();
  EXPECT_EQ(hex(*empty_blob), "00000000");
}

// Labels made while the range is iterated die with their iteration step; the
// builder has to keep its own copy of them. (A hand-written range, since
// clang 14 cannot compile the standard library's range adaptors.)
class LabelsMadeOnTheFly {
 public:
  // The post-increment returns void, so this is an input iterator but not a forward iterator. The
  // range also offers no size, so the builder must manage with a single pass and no count in
  // advance.
  struct iterator {
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    // Returns a new string by value, so a view of it dangles as soon as the temporary is
    // destroyed.
    std::string operator*() const { return std::string(*at); }
    iterator& operator++() {
      ++at;
      return *this;
    }
    void operator++(int) { ++at; }
    bool operator==(const iterator&) const = default;
    const std::string_view* at = nullptr;
  };
  explicit LabelsMadeOnTheFly(std::span<const std::string_view> names) : names_(names) {}
  iterator begin() const { return {names_.data()}; }
  iterator end() const { return {names_.data() + names_.size()}; }

 private:
  // Views the caller's array without copying it, so the array must outlive this range.
  std::span<const std::string_view> names_;
};

TEST(CppLabelsBlob, CopiesLabelsThatARangeMakesOnTheFly) {
  const std::string_view names[] = {"gamma", "alpha", "beta"};
  auto blob = ibbe::build_labels_blob(LabelsMadeOnTheFly(names));
  ASSERT_TRUE(blob) << blob.message();
  EXPECT_EQ(hex(*blob), kThreeBlob);
}

TEST(CppLabelsBlob, LongestLabelIsEncodedAndAcceptedByTheLibrary) {
  const ibbe::Bytes longest(ibbe::kMaxLabelLength, 0x5a);
  auto blob = ibbe::build_labels_blob(std::vector<ibbe::Bytes>{longest});
  ASSERT_TRUE(blob) << blob.message();
  // A 4-byte count, a 2-byte length and 65535 label bytes make 65541. The length field then reads
  // ffff, the largest value 16 bits can hold.
  ASSERT_EQ(blob->size(), 4u + 2u + ibbe::kMaxLabelLength);
  EXPECT_EQ(hex(ibbe::Bytes(blob->begin(), blob->begin() + 6)), "00000001ffff");
  const ibbe::Provider provider = make_provider(kMasterSeed);
  auto context = provider.prepare_context(*blob);
  EXPECT_TRUE(context) << context.message();
}

TEST(CppLabelsBlob, RefusesLabelsNoBlobCanHoldNamingTheirPosition) {
  // At 65536 bytes this label is one past the limit; its length cut to 16 bits would be 0.
  const std::string too_long(ibbe::kMaxLabelLength + 1, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> labels;
    const char* message;
  };
  // Reported positions are those in the caller's list, not in the sorted one. For b, a, b, a the
  // pair at 1 and 3 is named, because "a" comes first in blob order. The strings with a zero byte
  // need their explicit length 3: built from the bare literal they would end at the zero and equal
  // the plain "a".
  const Case cases[] = {
      {"empty label", {"a", "", "b"}, "label at index 1 is empty"},
      {"over-long label", {"a", too_long}, "label at index 1 is longer than 65535 bytes"},
      {"duplicate", {"x", "y", "x"}, "labels at index 0 and 2 are equal"},
      {"first duplicate in blob order", {"b", "a", "b", "a"}, "labels at index 1 and 3 are equal"},
      {"duplicate with a zero byte",
       {std::string("a\0b", 3), "a", std::string("a\0b", 3)},
       "labels at index 0 and 2 are equal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto blob = ibbe::build_labels_blob(c.labels);
    ASSERT_FALSE(blob);
    EXPECT_EQ(blob.status(), KETVO_IBBE_FAILURE);
    EXPECT_EQ(blob.error().message, c.message);
  }
}

// A count field of 32 bits holds at most 4294967295 labels. This range claims
// one label more without holding any: the builder must refuse it from its
// size, before it reads (or stores) a single label.
class OneLabelTooMany {
 public:
  struct iterator {
    using value_type = std::string_view;
    using difference_type = std::int64_t;
    // Aborts at the first read, since going on would mean stepping through more than four billion
    // labels before the test could fail.
    std::string_view operator*() const {
      std::fprintf(stderr, "the builder read a label before checking the count\n");
      std::abort();
    }
    iterator& operator++() {
      ++at;
      return *this;
    }
    void operator++(int) { ++at; }
    bool operator==(const iterator&) const = default;
    std::uint64_t at = 0;
  };
  iterator begin() const { return {0}; }
  iterator end() const { return {size()}; }
  // Gives 4294967296, which needs 64 bits: in a 32-bit type it would wrap to 0 and the range would
  // look empty.
  std::uint64_t size() const { return ibbe::kMaxLabelCount + 1; }
};

TEST(CppLabelsBlob, RefusesMoreLabelsThanTheCountFieldHolds) {
  // Guards the test's premise: the builder can refuse from the size alone only if the ranges
  // library sees this type as sized.
  static_assert(std::ranges::sized_range<OneLabelTooMany>);
  auto blob = ibbe::build_labels_blob(OneLabelTooMany{});
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().message, "more than 4294967295 labels");
}

// ---- ownership ------------------------------------------------------------------------

TEST(CppProvider, MovesOwnershipAndReleasesEveryHandle) {
  ibbe::Provider first = make_provider(kMasterSeed);
  // Kept for comparison only; ownership stays with the Provider.
  ketvo_ibbe_provider* const handle = first.get();
  ASSERT_NE(handle, nullptr);
  ibbe::Provider second = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), handle);
  EXPECT_TRUE(second.extract_user_key(byte_view("beta")));

  // Assigning over a live provider frees its handle (LeakSanitizer checks).
  second = make_provider("another seed");
  EXPECT_NE(second.get(), nullptr);

  // After release() no Provider owns the handle, so it would leak if adopted did not take it over
  // on the next lines.
  ketvo_ibbe_provider* const released = second.release();
  EXPECT_FALSE(second);
  ibbe::Provider adopted(released);
  // A working extraction shows that release() handed over a live handle. It is freed when adopted
  // goes out of scope.
  EXPECT_TRUE(adopted.extract_user_key(byte_view("beta")));
}

}  // namespace
