// SPDX-License-Identifier: Apache-2.0
#include "blob_diagnosis.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ketvo_cli {
namespace {

// Walks a labels blob, a 4-byte big-endian count followed by labels that each carry a 2-byte
// big-endian length, and stops at the first rule it breaks. One offset moves through the blob
// while each label is compared with the one before it. The result pairs the library's message with
// a detail built from the index and offset reached so far. Nothing is kept between calls.
constexpr std::size_t kCountBytes = 4;
constexpr std::size_t kLengthBytes = 2;

// Needs at least 4 bytes; both callers check the size first. The shifted bytes are widened
// beforehand, so a top byte of 0x80 or more does not land in the sign bit of an int. Bytes 00 00
// 01 02 give 258.
std::uint32_t read_count(std::span<const std::uint8_t> blob) {
  return std::uint32_t{blob[0]} << 24 | std::uint32_t{blob[1]} << 16 | std::uint32_t{blob[2]} << 8 |
         blob[3];
}

// Canonical order: unsigned bytes, a proper prefix first.
int compare_labels(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t common = std::min(a.size(), b.size());
  // An empty span may hold a null pointer, which memcmp must not be given even for length 0.
  if (common > 0) {
    if (const int c = std::memcmp(a.data(), b.data(), common); c != 0) return c;
  }
  // The shared bytes are equal here, so length decides: "ab" against "abc" gives 0 - 1 = -1.
  return (a.size() > b.size()) - (a.size() < b.size());
}

std::string at(std::uint32_t index, std::size_t offset) {
  return "label " + std::to_string(index) + " at byte offset " + std::to_string(offset);
}

std::string bytes(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

BlobProblem problem(std::string_view library_message, std::string detail) {
  return {std::string(library_message), std::move(detail)};
}

}  // namespace

std::optional<BlobProblem> blob_problem(std::span<const std::uint8_t> blob) {
  if (blob.size() < kCountBytes) {
    return problem("short labels blob",
                   bytes(blob.size()) + ", fewer than the 4 of the label count");
  }
  const std::uint32_t count = read_count(blob);
  std::size_t pos = kCountBytes;
  std::span<const std::uint8_t> previous;
  // A huge count costs nothing up front, since an accepted label uses at least 3 bytes and the
  // walk ends with the blob.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pos + kLengthBytes > blob.size()) {
      return problem("truncated label length",
                     at(i, pos) +
                         ": the blob ends before the label's 2-byte length (the count "
                         "says " +
                         std::to_string(count) + " labels)");
    }
    const std::size_t len = std::size_t{blob[pos]} << 8 | blob[pos + 1];
    // The check above keeps pos + 2 within the blob, so the subtraction in the detail cannot wrap.
    if (pos + kLengthBytes + len > blob.size()) {
      return problem("truncated label bytes",
                     at(i, pos) + " has length " + std::to_string(len) + " but only " +
                         bytes(blob.size() - pos - kLengthBytes) + " follow");
    }
    if (len == 0) return problem("empty label", at(i, pos) + " has length 0");
    const auto label = blob.subspan(pos + kLengthBytes, len);
    if (i > 0) {
      const int order = compare_labels(previous, label);
      if (order >= 0) {
        return problem("labels blob not canonical",
                       at(i, pos) + (order == 0 ? " repeats label " : " sorts before label ") +
                           std::to_string(i - 1) +
                           "; labels go in increasing order of their unsigned bytes, each once, "
                           "a proper prefix first");
      }
    }
    // A view into |blob|, not a copy.
    previous = label;
    pos += kLengthBytes + len;
  }
  // The loop never lets pos pass the end, so a difference means leftover bytes. The blob 00 00 00
  // 01 00 01 61 ends with pos 7 at size 7 and passes.
  if (pos != blob.size()) {
    return problem("trailing bytes in labels blob",
                   bytes(blob.size() - pos) + " after the last of the " + std::to_string(count) +
                       " labels, from byte offset " + std::to_string(pos));
  }
  return std::nullopt;
}

std::uint32_t blob_label_count(std::span<const std::uint8_t> blob) {
  return blob.size() < kCountBytes ? 0 : read_count(blob);
}

}  // namespace ketvo_cli
