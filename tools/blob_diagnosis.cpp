// SPDX-License-Identifier: Apache-2.0
#include "blob_diagnosis.h"

#include <algorithm>
#include <string_view>

#include "ketvo_ibbe_provider.hpp"

namespace ketvo_cli {
namespace {

using ketvo::ibbe::LabelsBlobFault;
using ketvo::ibbe::LabelsBlobRule;

std::string at(const LabelsBlobFault& fault) {
  return "label " + std::to_string(fault.index) + " at byte offset " + std::to_string(fault.offset);
}

std::string bytes(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// detail says where |fault| is in |blob| and what is wrong there; |previous|
// is the label before the one at fault.
std::string detail(const LabelsBlobFault& fault, std::span<const std::uint8_t> blob,
                   std::uint32_t count, std::span<const std::uint8_t> previous) {
  switch (fault.rule) {
    case LabelsBlobRule::kShortBlob:
      return bytes(blob.size()) + ", fewer than the 4 of the label count";
    case LabelsBlobRule::kTruncatedLength:
      return at(fault) + ": the blob ends before the label's 2-byte length (the count says " +
             std::to_string(count) + " labels)";
    case LabelsBlobRule::kTruncatedBytes:
      return at(fault) + " has length " + std::to_string(fault.length) + " but only " +
             bytes(fault.label.size()) + " follow";
    case LabelsBlobRule::kEmptyLabel:
      return at(fault) + " has length 0";
    case LabelsBlobRule::kNotCanonical:
      return at(fault) +
             (std::ranges::equal(previous, fault.label) ? " repeats label "
                                                        : " sorts before label ") +
             std::to_string(fault.index - 1) +
             "; labels go in increasing order of their unsigned bytes, each once, a proper "
             "prefix first";
    case LabelsBlobRule::kTrailingBytes:
      return bytes(blob.size() - fault.offset) + " after the last of the " + std::to_string(count) +
             " labels, from byte offset " + std::to_string(fault.offset);
  }
  return {};
}

}  // namespace

std::optional<BlobProblem> blob_problem(std::span<const std::uint8_t> blob) {
  ketvo::ibbe::LabelsBlobReader reader(blob);
  std::span<const std::uint8_t> previous;
  for (const std::span<const std::uint8_t> label : reader) previous = label;
  if (!reader.fault()) return std::nullopt;
  const LabelsBlobFault& fault = *reader.fault();
  return BlobProblem{std::string(fault.message()), detail(fault, blob, reader.count(), previous)};
}

}  // namespace ketvo_cli
