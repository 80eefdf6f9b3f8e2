// SPDX-License-Identifier: Apache-2.0
// ketvo::ibbe::LabelsBlobReader, the C++ interface's reader of labels blobs,
// held against the library's own parser (parse_labels_blob) on a table of
// blobs: the same verdict, message, count and views, pointer for pointer;
// and against the table's own expectation of where each bad blob breaks its
// rule (the label's index and byte offset, which the library does not say).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "error_text.h"
#include "ketvo_ibbe_provider.hpp"
#include "labels_blob.h"
#include "test_support.h"

namespace {

namespace ibbe = ketvo::ibbe;
using ibbe::LabelsBlobRule;
using ketvo_test::Bytes;
using ketvo_test::bytes_of;
using ketvo_test::make_blob;

Bytes hex(std::string_view text) { return ketvo_test::from_hex(text); }

Bytes without_last_byte(Bytes blob) {
  blob.pop_back();
  return blob;
}

Bytes filled(std::size_t len) {
  Bytes label(len);
  for (std::size_t i = 0; i < len; ++i) label[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return label;
}

// Where a bad blob breaks its rule: the label's index, the byte offset of its
// length field (or of the trailing bytes), its length as read and how many
// of its bytes the fault names.
struct Where {
  LabelsBlobRule rule;
  std::uint32_t index;
  std::size_t offset;
  std::size_t length = 0;
  std::size_t label_bytes = 0;
};

struct Case {
  std::string name;
  Bytes blob;
  std::optional<Where> fault;   // nullopt: the blob parses
  std::vector<Bytes> labels{};  // what a blob that parses holds, in order
};

std::vector<Case> cases() {
  const Bytes big = filled(ibbe::kMaxLabelLength);
  return {
      {"no bytes", {}, Where{LabelsBlobRule::kShortBlob, 0, 0}},
      {"3 bytes", hex("000000"), Where{LabelsBlobRule::kShortBlob, 0, 0}},
      {"zero count", hex("00000000"), std::nullopt},
      {"zero count + 1 byte", hex("00000000 00"), Where{LabelsBlobRule::kTrailingBytes, 0, 4}},
      {"count 1 alone", hex("00000001"), Where{LabelsBlobRule::kTruncatedLength, 0, 4}},
      {"half a length", hex("00000001 00"), Where{LabelsBlobRule::kTruncatedLength, 0, 4}},
      {"count above the labels", hex("00000002 0001 61"),
       Where{LabelsBlobRule::kTruncatedLength, 1, 7}},
      {"length 3, 2 bytes", hex("00000001 0003 6162"),
       Where{LabelsBlobRule::kTruncatedBytes, 0, 4, 3, 2}},
      {"second label truncated", hex("00000002 0001 62 0003 6100"),
       Where{LabelsBlobRule::kTruncatedBytes, 1, 7, 3, 2}},
      {"longest label, one byte short", without_last_byte(make_blob({filled(65535)})),
       Where{LabelsBlobRule::kTruncatedBytes, 0, 4, 65535, 65534}},
      {"length 0", hex("00000001 0000"), Where{LabelsBlobRule::kEmptyLabel, 0, 4}},
      {"empty label last", hex("00000002 0001 61 0000"), Where{LabelsBlobRule::kEmptyLabel, 1, 7}},
      {"empty label, then more", hex("00000002 0000 0001 61"),
       Where{LabelsBlobRule::kEmptyLabel, 0, 4}},
      {"alpha beta gamma",
       hex("00000003 0005 616c706861 0004 62657461 0005 67616d6d61"),
       std::nullopt,
       {bytes_of("alpha"), bytes_of("beta"), bytes_of("gamma")}},
      {"alph < alpha",
       make_blob({"alph", "alpha"}),
       std::nullopt,
       {bytes_of("alph"), bytes_of("alpha")}},
      {"alpha then alph", make_blob({"alpha", "alph"}),
       Where{LabelsBlobRule::kNotCanonical, 1, 11, 4, 4}},
      {"alpha twice", make_blob({"alpha", "alpha"}),
       Where{LabelsBlobRule::kNotCanonical, 1, 11, 5, 5}},
      {"third out of order", make_blob({"a", "c", "b"}),
       Where{LabelsBlobRule::kNotCanonical, 2, 10, 1, 1}},
      // Unsigned bytes: a signed compare would put 0x80 first.
      {"7f < 80", hex("00000002 0001 7f 0001 80"), std::nullopt, {{0x7f}, {0x80}}},
      {"80 then 7f", hex("00000002 0001 80 0001 7f"),
       Where{LabelsBlobRule::kNotCanonical, 1, 7, 1, 1}},
      // Past an inner 0x00 the bytes still decide: a C-string compare would
      // call these two equal.
      {"a00b < a00c",
       hex("00000002 0003 610062 0003 610063"),
       std::nullopt,
       {{0x61, 0x00, 0x62}, {0x61, 0x00, 0x63}}},
      {"a00c then a00b", hex("00000002 0003 610063 0003 610062"),
       Where{LabelsBlobRule::kNotCanonical, 1, 9, 3, 3}},
      {"00 < 0000", hex("00000002 0001 00 0002 0000"), std::nullopt, {{0x00}, {0x00, 0x00}}},
      {"65535-byte label", make_blob({big, bytes_of("z")}), std::nullopt, {big, bytes_of("z")}},
      {"one label + 1 byte", hex("00000001 0001 61 00"),
       Where{LabelsBlobRule::kTrailingBytes, 1, 7}},
      // The first rule broken decides.
      {"out of order + 1 byte", hex("00000002 0001 62 0001 61 00"),
       Where{LabelsBlobRule::kNotCanonical, 1, 7, 1, 1}},
      {"huge count alone", hex("ffffffff"), Where{LabelsBlobRule::kTruncatedLength, 0, 4}},
      {"huge count + b + a", hex("ffffffff 0001 62 0001 61"),
       Where{LabelsBlobRule::kNotCanonical, 1, 7, 1, 1}},
      {"huge count + a + b", hex("ffffffff 0001 61 0001 62"),
       Where{LabelsBlobRule::kTruncatedLength, 2, 10}},
  };
}

// The library's parse of |blob|: its message, or its views.
struct Parse {
  std::int32_t status = 0;
  std::string message;
  std::vector<ibbe::ByteView> views;
};

Parse library_parse(const Bytes& blob) {
  static const std::uint8_t kNoBytes[1] = {0};
  ketvo::fail("");
  Parse p;
  ketvo::LabelViews views;
  p.status = ketvo::parse_labels_blob(blob.empty() ? kNoBytes : blob.data(), blob.size(), &views);
  p.message = ketvo::error_text();
  for (std::size_t i = 0; p.status == 0 && i < views.count; ++i) {
    p.views.emplace_back(views.ptrs[i], views.lens[i]);
  }
  return p;
}

void expect_same_views(const std::vector<ibbe::ByteView>& got,
                       const std::vector<ibbe::ByteView>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("label " + std::to_string(i));
    EXPECT_EQ(got[i].data(), want[i].data()) << "a view that is not the parser's";
    EXPECT_EQ(got[i].size(), want[i].size());
  }
}

TEST(LabelsBlobReader, AgreesWithTheLibrarysParserAndSaysWhere) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Parse library = library_parse(c.blob);
    ibbe::LabelsBlobReader reader(c.blob);
    std::vector<ibbe::ByteView> views;
    for (const ibbe::ByteView label : reader) views.push_back(label);
    EXPECT_TRUE(reader.done());
    EXPECT_EQ(reader.index(), views.size());

    if (!c.fault) {
      ASSERT_EQ(library.status, 0) << library.message;
      EXPECT_FALSE(reader.fault()) << reader.fault()->message();
      EXPECT_EQ(reader.count(), c.labels.size());
      expect_same_views(views, library.views);
      ASSERT_EQ(views.size(), c.labels.size());
      for (std::size_t i = 0; i < views.size(); ++i) {
        EXPECT_TRUE(std::ranges::equal(views[i], c.labels[i])) << "label " << i;
      }
      EXPECT_FALSE(ibbe::check_labels_blob(c.blob));
      continue;
    }
    ASSERT_TRUE(reader.fault());
    const ibbe::LabelsBlobFault& f = *reader.fault();
    EXPECT_EQ(library.status, -1);
    EXPECT_EQ(f.message(), library.message);
    EXPECT_EQ(f.rule, c.fault->rule);
    EXPECT_EQ(f.index, c.fault->index);
    EXPECT_EQ(f.offset, c.fault->offset);
    EXPECT_EQ(f.length, c.fault->length);
    EXPECT_EQ(f.label.size(), c.fault->label_bytes);
    if (!f.label.empty()) {
      EXPECT_EQ(f.label.data(), c.blob.data() + f.offset + ibbe::kLabelLengthBytes);
    }
    // The labels before the fault were handed out, as views into the blob.
    EXPECT_EQ(views.size(), f.index);
    const auto whole = ibbe::check_labels_blob(c.blob);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->rule, f.rule);
    EXPECT_EQ(whole->offset, f.offset);
  }
}

// The reader sits beside the writer: what build_labels_blob makes, the
// reader gives back in canonical order, and a stepwise walk with next()
// stops once and stays stopped.
TEST(LabelsBlobReader, ReadsBackWhatTheWriterMakes) {
  const auto blob = ibbe::build_labels_blob({"gamma", "alpha", "beta", "alph"});
  ASSERT_TRUE(blob) << blob.message();
  ibbe::LabelsBlobReader reader(*blob);
  EXPECT_EQ(reader.count(), 4u);
  std::vector<std::string> labels;
  ibbe::ByteView label;
  while (reader.next(label)) labels.emplace_back(label.begin(), label.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"alph", "alpha", "beta", "gamma"}));
  EXPECT_TRUE(reader.done());
  EXPECT_FALSE(reader.fault());
  const ibbe::ByteView before = label;
  EXPECT_FALSE(reader.next(label));
  EXPECT_EQ(label.data(), before.data()) << "an ended walk wrote its output";
  static_assert(std::ranges::input_range<ibbe::LabelsBlobReader&>);
}

}  // namespace
