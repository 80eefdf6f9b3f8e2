// SPDX-License-Identifier: Apache-2.0
// fuzz_labels_reader: the public C++ interface's labels blob reader against
// the library's own parser. Input: the blob, all of it.
//
// For every blob:
//  - the reader refuses exactly when the parser does, with the parser's
//    message; on acceptance both give the same count and the same views,
//    pointer for pointer, so neither copies;
//  - the reader's fault is where its own walk stopped: the index is the
//    number of labels it handed out (the count, for trailing bytes), the
//    offset is that of the first byte after them, and the label bytes it
//    names lie inside the blob at that offset;
//  - check_labels_blob, the whole walk, finds the same fault as the cursor.
// The blob is libFuzzer's own heap copy of the input, so a read past its end
// by either side is a heap overflow that AddressSanitizer reports.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "labels_blob.h"

namespace {

namespace ibbe = ketvo::ibbe;

struct Walk {
  std::vector<ibbe::ByteView> labels;
  std::optional<ibbe::LabelsBlobFault> fault;
  std::uint32_t count = 0;
};

Walk walk(ibbe::ByteView blob) {
  ibbe::LabelsBlobReader reader(blob);
  Walk w;
  for (const ibbe::ByteView label : reader) w.labels.push_back(label);
  FUZZ_REQUIRE(reader.done() && reader.index() == w.labels.size());
  w.fault = reader.fault();
  w.count = reader.count();
  return w;
}

// end_of is the offset of the first byte after |labels|.
std::size_t end_of(ibbe::ByteView blob, const std::vector<ibbe::ByteView>& labels) {
  if (labels.empty()) return ibbe::kLabelCountBytes;
  return static_cast<std::size_t>(labels.back().data() + labels.back().size() - blob.data());
}

bool equal_faults(const ibbe::LabelsBlobFault& a, const ibbe::LabelsBlobFault& b) {
  return a.rule == b.rule && a.index == b.index && a.offset == b.offset && a.length == b.length &&
         a.label.data() == b.label.data() && a.label.size() == b.label.size();
}

void check_fault_is_where_the_walk_stopped(ibbe::ByteView blob, const Walk& w) {
  const ibbe::LabelsBlobFault& f = *w.fault;
  if (f.rule == ibbe::LabelsBlobRule::kShortBlob) {
    FUZZ_REQUIRE(blob.size() < ibbe::kLabelCountBytes && f.index == 0 && f.offset == 0);
    FUZZ_REQUIRE(w.labels.empty() && f.label.empty() && w.count == 0);
    return;
  }
  FUZZ_REQUIRE(f.index == w.labels.size() && f.offset == end_of(blob, w.labels));
  FUZZ_REQUIRE(f.offset <= blob.size());
  if (f.rule == ibbe::LabelsBlobRule::kTrailingBytes) {
    FUZZ_REQUIRE(f.index == w.count && f.offset < blob.size() && f.label.empty());
    return;
  }
  FUZZ_REQUIRE(f.index < w.count);
  if (!f.label.empty()) {
    FUZZ_REQUIRE(f.label.data() == blob.data() + f.offset + ibbe::kLabelLengthBytes);
    FUZZ_REQUIRE(f.label.data() + f.label.size() <= blob.data() + blob.size());
  }
  switch (f.rule) {
    case ibbe::LabelsBlobRule::kTruncatedLength:
      FUZZ_REQUIRE(blob.size() - f.offset < ibbe::kLabelLengthBytes);
      FUZZ_REQUIRE(f.length == 0 && f.label.empty());
      break;
    case ibbe::LabelsBlobRule::kTruncatedBytes:
      FUZZ_REQUIRE(f.label.size() < f.length);
      FUZZ_REQUIRE(f.offset + ibbe::kLabelLengthBytes + f.label.size() == blob.size());
      break;
    case ibbe::LabelsBlobRule::kNotCanonical:
      FUZZ_REQUIRE(f.label.size() == f.length && f.length > 0 && f.index > 0);
      break;
    default:  // an empty label: its length field holds two zero bytes
      FUZZ_REQUIRE(f.length == 0 && f.label.empty());
      FUZZ_REQUIRE(blob[f.offset] == 0 && blob[f.offset + 1] == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The parser's blob is never null, even when empty.
  static const std::uint8_t kNoBytes[1] = {0};
  const ibbe::ByteView blob(size == 0 ? kNoBytes : data, size);
  const Walk w = walk(blob);

  fuzz::set_sentinel();
  ketvo::LabelViews parsed;
  const std::int32_t status = ketvo::parse_labels_blob(blob.data(), blob.size(), &parsed);
  if (w.fault) {
    FUZZ_REQUIRE(status == -1 && fuzz::error_text() == w.fault->message());
    check_fault_is_where_the_walk_stopped(blob, w);
  } else {
    FUZZ_REQUIRE(status == 0 && fuzz::error_text() == fuzz::kSentinel);
    FUZZ_REQUIRE(parsed.count == w.count && w.labels.size() == w.count);
    for (std::size_t i = 0; i < w.labels.size(); ++i) {
      FUZZ_REQUIRE(parsed.ptrs[i] == w.labels[i].data() && parsed.lens[i] == w.labels[i].size());
    }
  }
  const std::optional<ibbe::LabelsBlobFault> whole = ibbe::check_labels_blob(blob);
  FUZZ_REQUIRE(whole.has_value() == w.fault.has_value());
  if (whole) FUZZ_REQUIRE(equal_faults(*whole, *w.fault));
  return 0;
}
