// SPDX-License-Identifier: Apache-2.0
// parse_labels_blob, called directly. The binary is built with the heap seam,
// so the tests see every array the parser asks for and can refuse one.
#include "labels_blob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "error_text.h"
#include "test_support.h"

namespace {

// What the seam saw since the last reset: the entry count of every calloc,
// the blocks not yet released (with their sizes), whether a write ran past
// the end of one, and which calloc (by index) to refuse.
struct HeapLog {
  std::vector<std::size_t> calloc_counts;
  std::map<void*, std::size_t> live;
  bool overrun = false;
  int refuse_calloc = -1;
};
HeapLog g_heap;

// Each block is followed by guard bytes that are checked when it is released,
// so a write past the end of an array shows without a sanitizer.
constexpr std::size_t kGuardBytes = 64;
constexpr std::uint8_t kGuardByte = 0xCD;
// Nothing the parser needs for the blobs here comes near this; refusing larger
// requests keeps a count-sized array from being attempted at all.
constexpr std::size_t kLargestBlock = std::size_t{1} << 30;

void* guarded_block(std::size_t bytes) {
  if (bytes > kLargestBlock) return nullptr;
  auto* p = static_cast<std::uint8_t*>(std::calloc(bytes + kGuardBytes, 1));
  if (p == nullptr) return nullptr;
  std::memset(p + bytes, kGuardByte, kGuardBytes);
  g_heap.live[p] = bytes;
  return p;
}

}  // namespace

namespace ketvo {

void* heap_calloc(std::size_t count, std::size_t size) noexcept {
  const int index = static_cast<int>(g_heap.calloc_counts.size());
  g_heap.calloc_counts.push_back(count);
  if (index == g_heap.refuse_calloc) return nullptr;
  if (size != 0 && count > kLargestBlock / size) return nullptr;
  return guarded_block(count * size);
}

void heap_free(void* p) noexcept {
  if (const auto it = g_heap.live.find(p); it != g_heap.live.end()) {
    const auto* guard = static_cast<const std::uint8_t*>(p) + it->second;
    for (std::size_t i = 0; i < kGuardBytes; ++i) g_heap.overrun |= guard[i] != kGuardByte;
    g_heap.live.erase(it);
  }
  std::free(p);
}

}  // namespace ketvo

namespace {

using ketvo_test::Bytes;
using ketvo_test::bytes_of;

constexpr std::uint32_t kHugeCount = 0xFFFFFFFF;
constexpr std::size_t kCountSentinel = 0x5EED5EED;
constexpr std::size_t kMaxLabelLen = 65535;
constexpr char kUntouchedText[] = "text from before the parse";

// hex decodes hex digits, ignoring spaces, so blobs can be written field by
// field as they are laid out.
Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  return ketvo_test::from_hex(digits);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One encoded label: its 2-byte length, then its bytes.
Bytes field(const Bytes& label) {
  return concat(
      {{static_cast<std::uint8_t>(label.size() >> 8), static_cast<std::uint8_t>(label.size())},
       label});
}

Bytes count_field(std::uint32_t count) {
  return {static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
          static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
}

Bytes long_label(std::size_t len) {
  Bytes label(len);
  for (std::size_t i = 0; i < len; ++i) label[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return label;
}

struct Case {
  std::string name;
  Bytes blob;
  const char* message;          // null: the parse succeeds
  std::vector<Bytes> expected;  // the views a successful parse gives, in order
};

// The arrays of a parse, preset to blocks that a parse must not replace on
// failure, so that "no output written" can be seen by identity.
struct ParseOutputs {
  std::size_t count = kCountSentinel;
  ketvo::HeapArray<const std::uint8_t*> ptrs{
      static_cast<const std::uint8_t**>(std::calloc(1, sizeof(const std::uint8_t*)))};
  ketvo::HeapArray<std::size_t> lens{
      static_cast<std::size_t*>(std::calloc(1, sizeof(std::size_t)))};
};

class LabelsBlobParse : public ::testing::Test {
 protected:
  void SetUp() override { g_heap = HeapLog{}; }

  // parse runs the parser on |blob| with the error text preset, and checks
  // what every parse must do whatever its outcome.
  std::int32_t parse(const Bytes& blob, ParseOutputs* out) {
    ketvo::fail(kUntouchedText);
    const Bytes before = blob;
    const std::int32_t status =
        ketvo::parse_labels_blob(blob.data(), blob.size(), &out->count, &out->ptrs, &out->lens);
    EXPECT_EQ(blob, before) << "the caller's blob was modified";
    return status;
  }

  static void expect_nothing_written(const ParseOutputs& out,
                                     const std::uint8_t* const* ptrs_before,
                                     const std::size_t* lens_before) {
    EXPECT_EQ(out.count, kCountSentinel);
    EXPECT_EQ(out.ptrs.get(), ptrs_before);
    EXPECT_EQ(out.lens.get(), lens_before);
  }
};

std::vector<Case> parser_cases() {
  const Bytes alpha = bytes_of("alpha");
  const Bytes big = long_label(kMaxLabelLen);
  return {
      // Too short to hold a count.
      {"0 bytes", {}, "short labels blob", {}},
      {"1 byte", hex("00"), "short labels blob", {}},
      {"2 bytes", hex("0000"), "short labels blob", {}},
      {"3 bytes", hex("000000"), "short labels blob", {}},
      // A count of zero and nothing after it.
      {"zero count", hex("00000000"), nullptr, {}},
      {"zero count + 1 byte", hex("00000000 00"), "trailing bytes in labels blob", {}},
      {"zero count + 3 bytes", hex("00000000 ffffff"), "trailing bytes in labels blob", {}},
      // Truncation and empty labels.
      {"count 1 alone", hex("00000001"), "truncated label length", {}},
      {"count 1, half a length", hex("00000001 00"), "truncated label length", {}},
      {"length 3, 2 bytes", hex("00000001 0003 6162"), "truncated label bytes", {}},
      {"length 0", hex("00000001 0000"), "empty label", {}},
      {"count above labels present", hex("00000002 0001 61"), "truncated label length", {}},
      {"one label + 1 byte", hex("00000001 0001 61 00"), "trailing bytes in labels blob", {}},
      {"longest label, one byte short",
       concat({count_field(1), hex("ffff"), long_label(65534)}),
       "truncated label bytes",
       {}},
      // The documented three-label context.
      {"alpha beta gamma",
       hex("00000003 0005 616c706861 0004 62657461 0005 67616d6d61"),
       nullptr,
       {alpha, bytes_of("beta"), bytes_of("gamma")}},
      // Canonical order: a proper prefix first, unsigned bytes, strictness.
      {"alph < alpha",
       ketvo_test::make_blob({"alph", "alpha"}),
       nullptr,
       {bytes_of("alph"), alpha}},
      {"alpha then alph",
       ketvo_test::make_blob({"alpha", "alph"}),
       "labels blob not canonical",
       {}},
      {"alpha twice", ketvo_test::make_blob({"alpha", "alpha"}), "labels blob not canonical", {}},
      {"beta then alpha",
       ketvo_test::make_blob({"beta", "alpha"}),
       "labels blob not canonical",
       {}},
      {"7f < 80", hex("00000002 0001 7f 0001 80"), nullptr, {{0x7f}, {0x80}}},
      {"80 then 7f", hex("00000002 0001 80 0001 7f"), "labels blob not canonical", {}},
      {"00 < 0000", hex("00000002 0001 00 0002 0000"), nullptr, {{0x00}, {0x00, 0x00}}},
      {"0000 then 00", hex("00000002 0002 0000 0001 00"), "labels blob not canonical", {}},
      // Past an inner 0x00 the bytes still decide: a C-string compare would
      // call these two equal.
      {"a00b < a00c",
       hex("00000002 0003 610062 0003 610063"),
       nullptr,
       {{0x61, 0x00, 0x62}, {0x61, 0x00, 0x63}}},
      {"a00c then a00b", hex("00000002 0003 610063 0003 610062"), "labels blob not canonical", {}},
      {"seven binary labels",
       hex("00000007 0001 00 0002 0000 0003 610062 0001 7f 0001 80 0001 ff 0003 ff00ff"),
       nullptr,
       {{0x00}, {0x00, 0x00}, {0x61, 0x00, 0x62}, {0x7f}, {0x80}, {0xff}, {0xff, 0x00, 0xff}}},
      {"65535-byte label",
       concat({count_field(2), field(big), field(bytes_of("z"))}),
       nullptr,
       {big, bytes_of("z")}},
      // The first failing test decides the message.
      {"out of order + 1 byte",
       hex("00000002 0001 62 0001 61 00"),
       "labels blob not canonical",
       {}},
      {"empty label after b", hex("00000002 0001 62 0000"), "empty label", {}},
      {"truncated label after b", hex("00000002 0001 62 0003 6100"), "truncated label bytes", {}},
      // The entry of a bare length is recorded before it is refused, so it
      // must fit the arrays too.
      {"empty label last", hex("00000002 0001 61 0000"), "empty label", {}},
      {"empty label last of three", hex("00000003 0001 61 0001 62 0000"), "empty label", {}},
      {"huge count, empty label last",
       concat({count_field(kHugeCount), hex("0001 61 0000")}),
       "empty label",
       {}},
      {"empty label, then more", hex("00000002 0000 0001 61"), "empty label", {}},
      // A count that the blob cannot back: the parse ends at the first test
      // that fails, the heap is never asked for the claimed count.
      {"huge count alone", count_field(kHugeCount), "truncated label length", {}},
      {"huge count + 1 byte",
       concat({count_field(kHugeCount), hex("00")}),
       "truncated label length",
       {}},
      {"huge count + a",
       concat({count_field(kHugeCount), hex("0001 61")}),
       "truncated label length",
       {}},
      {"huge count + alpha",
       concat({count_field(kHugeCount), field(alpha)}),
       "truncated label length",
       {}},
      {"huge count + a + b",
       concat({count_field(kHugeCount), hex("0001 61 0001 62")}),
       "truncated label length",
       {}},
      {"huge count + b + a",
       concat({count_field(kHugeCount), hex("0001 62 0001 61")}),
       "labels blob not canonical",
       {}},
      {"huge count + empty label",
       concat({count_field(kHugeCount), hex("0000")}),
       "empty label",
       {}},
      {"huge count + short label",
       concat({count_field(kHugeCount), hex("0003 6162")}),
       "truncated label bytes",
       {}},
      {"count 65536 + a",
       concat({count_field(65536), hex("0001 61")}),
       "truncated label length",
       {}},
  };
}

// Entry i of a successful parse points at label i inside the caller's blob,
// found by walking the lengths: views, not copies.
void expect_views_into(const Bytes& blob, const ParseOutputs& out,
                       const std::vector<Bytes>& expected) {
  ASSERT_EQ(out.count, expected.size());
  std::size_t pos = 4;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("label " + std::to_string(i));
    EXPECT_EQ(out.ptrs[i], blob.data() + pos + 2);
    ASSERT_EQ(out.lens[i], expected[i].size());
    EXPECT_EQ(std::memcmp(out.ptrs[i], expected[i].data(), expected[i].size()), 0);
    pos += 2 + expected[i].size();
  }
}

TEST_F(LabelsBlobParse, EveryBlobGetsItsStatusMessageAndViews) {
  for (const Case& c : parser_cases()) {
    SCOPED_TRACE(c.name);
    g_heap = HeapLog{};
    ParseOutputs out;
    const auto* ptrs_before = out.ptrs.get();
    const auto* lens_before = out.lens.get();
    const std::int32_t status = parse(c.blob, &out);
    if (c.message == nullptr) {
      ASSERT_EQ(status, 0) << ketvo::error_text();
      EXPECT_STREQ(ketvo::error_text(), kUntouchedText);
      expect_views_into(c.blob, out, c.expected);
    } else {
      EXPECT_EQ(status, -1);
      EXPECT_STREQ(ketvo::error_text(), c.message);
      expect_nothing_written(out, ptrs_before, lens_before);
    }
  }
}

// Whatever the count field claims, a parse asks for exactly two arrays (none
// when the blob cannot hold a count), each no longer than the number of labels
// the blob could hold yet long enough for every entry recorded (the guard
// bytes see any write past the end), and a failed parse keeps neither.
TEST_F(LabelsBlobParse, ArraysAreBoundedByTheBlobAndNeverOverrun) {
  for (const Case& c : parser_cases()) {
    SCOPED_TRACE(c.name);
    g_heap = HeapLog{};
    ParseOutputs out;
    const std::int32_t status = parse(c.blob, &out);
    if (c.blob.size() < 4) {
      EXPECT_TRUE(g_heap.calloc_counts.empty());
      continue;
    }
    const std::size_t can_hold = (c.blob.size() - 4) / 3 + 1;
    ASSERT_EQ(g_heap.calloc_counts.size(), 2u);
    for (std::size_t entries : g_heap.calloc_counts) {
      EXPECT_GE(entries, std::max<std::size_t>(1, c.expected.size()));
      EXPECT_LE(entries, can_hold);
    }
    EXPECT_EQ(g_heap.live.size(), status == 0 ? 2u : 0u);
    out.ptrs.reset();
    out.lens.reset();
    EXPECT_FALSE(g_heap.overrun);
  }
}

TEST_F(LabelsBlobParse, ZeroCountStillHandsOverOneEntryArrays) {
  ParseOutputs out;
  ASSERT_EQ(parse(hex("00000000"), &out), 0);
  EXPECT_EQ(out.count, 0u);
  ASSERT_NE(out.ptrs, nullptr);
  ASSERT_NE(out.lens, nullptr);
  EXPECT_EQ(out.ptrs[0], nullptr);
  EXPECT_EQ(out.lens[0], 0u);
  EXPECT_EQ(g_heap.calloc_counts, (std::vector<std::size_t>{1, 1}));
  out.ptrs.reset();
  out.lens.reset();
  EXPECT_TRUE(g_heap.live.empty());
}

// Either array being refused fails the parse with "alloc fail" before any
// label is read, releases the other one and writes no output.
TEST_F(LabelsBlobParse, RefusedArrayFailsWithAllocFail) {
  const Bytes blob = ketvo_test::make_blob({"alpha", "beta", "gamma"});
  for (int refused : {0, 1}) {
    SCOPED_TRACE("refused calloc " + std::to_string(refused));
    g_heap = HeapLog{};
    g_heap.refuse_calloc = refused;
    ParseOutputs out;
    const auto* ptrs_before = out.ptrs.get();
    const auto* lens_before = out.lens.get();
    EXPECT_EQ(parse(blob, &out), -1);
    EXPECT_STREQ(ketvo::error_text(), "alloc fail");
    EXPECT_EQ(g_heap.calloc_counts.size(), 2u) << "both arrays are attempted";
    EXPECT_TRUE(g_heap.live.empty());
    expect_nothing_written(out, ptrs_before, lens_before);
  }
}

}  // namespace
