// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the fuzz targets: an input reader, labels blobs read and
// written through the public C++ interface, the error-text sentinel and the
// property check that stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "error_text.h"
#include "ketvo_ibbe_provider.hpp"

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

// require stops the process with a trap when a property does not hold, so
// libFuzzer reports the input and keeps it as a crash artifact.
#define FUZZ_REQUIRE(cond)                                                                 \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "property violated at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, "error text: \"%s\"\n", ketvo_ibbe_provider_last_error());      \
      __builtin_trap();                                                                    \
    }                                                                                      \
  } while (0)

// Reader takes fields from the front of the fuzz input. Reads past the end
// give zeros and empty strings, so every input decodes to some case.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

  bool empty() const noexcept { return pos_ == size_; }

  std::uint8_t u8() noexcept { return pos_ < size_ ? data_[pos_++] : 0; }

  std::uint16_t u16() noexcept {
    const std::uint16_t high = u8();
    return static_cast<std::uint16_t>((high << 8) | u8());
  }

  // bytes returns the next |len| bytes, or fewer where the input ends.
  Bytes bytes(std::size_t len) {
    const std::size_t n = len < size_ - pos_ ? len : size_ - pos_;
    Bytes out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }

  // short_field is a one-byte length and that many bytes.
  Bytes short_field() { return bytes(u8()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Decoded is the verdict of the one reader of labels blobs outside the
// library (ketvo::ibbe::LabelsBlobReader, which fuzz_labels_reader holds
// against the library's parser): the labels of an accepted blob, or the
// message with which the library must refuse it.
struct Decoded {
  const char* refusal = nullptr;  // null when the blob is well formed
  std::uint32_t count = 0;
  std::vector<Bytes> labels;
  // True when the count field claims more labels than the blob has room for:
  // the one refusal where a parser that sizes its arrays by the count alone
  // may run out of memory first and say "alloc fail".
  bool count_exceeds_room = false;
};

// decode_blob reads the |len| bytes at |blob|, copying the labels out.
inline Decoded decode_blob(const std::uint8_t* blob, std::size_t len) {
  Decoded d;
  ketvo::ibbe::LabelsBlobReader reader({blob, len});
  for (const ketvo::ibbe::ByteView label : reader) {
    d.labels.emplace_back(label.begin(), label.end());
  }
  d.count = reader.count();
  if (const auto& fault = reader.fault()) {
    // The messages are string literals, so their views end in a NUL.
    d.refusal = fault->message().data();
    d.count_exceeds_room =
        fault->rule != ketvo::ibbe::LabelsBlobRule::kShortBlob &&
        d.count > (len - ketvo::ibbe::kLabelCountBytes) / (ketvo::ibbe::kLabelLengthBytes + 1);
  }
  return d;
}

// encode_blob is the canonical labels blob of |labels|, distinct and not
// empty, made by the one writer outside the library.
template <class Labels>
Bytes encode_blob(const Labels& labels) {
  auto blob = ketvo::ibbe::build_labels_blob(labels);
  FUZZ_REQUIRE(blob.ok());
  return std::move(blob).value();
}

// refusal_matches tells whether the library's error text is the refusal the
// reader predicts for |d|.
inline bool refusal_matches(const Decoded& d, std::string_view text) {
  if (text == d.refusal) return true;
  return d.count_exceeds_room && text == "alloc fail";
}

// A text that no operation writes: set before a call whose outcome must
// leave the error text as it was.
inline constexpr std::string_view kSentinel = "fuzz sentinel";

inline void set_sentinel() noexcept { ketvo::fail(kSentinel.data()); }

inline std::string_view error_text() noexcept { return ketvo_ibbe_provider_last_error(); }

// Buffer is an output buffer of exactly |capacity| heap bytes (so that
// AddressSanitizer sees any write past it), pre-filled with a pattern to
// tell written bytes from untouched ones.
class Buffer {
 public:
  static constexpr std::uint8_t kFill = 0xA5;

  explicit Buffer(std::size_t capacity)
      : bytes_(std::make_unique<std::uint8_t[]>(capacity)), capacity_(capacity) {
    std::memset(bytes_.get(), kFill, capacity);
  }

  std::uint8_t* data() noexcept { return bytes_.get(); }
  std::size_t capacity() const noexcept { return capacity_; }

  // untouched_from tells whether every byte from |offset| on still holds the
  // fill pattern.
  bool untouched_from(std::size_t offset) const noexcept {
    for (std::size_t i = offset; i < capacity_; ++i) {
      if (bytes_[i] != kFill) return false;
    }
    return true;
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_;
};

struct ProviderFree {
  void operator()(ketvo_ibbe_provider* p) const noexcept { ketvo_ibbe_provider_free(p); }
};
using Provider = std::unique_ptr<ketvo_ibbe_provider, ProviderFree>;

// new_provider creates a handle; an empty seed is refused by the library, so
// it must come back null with "invalid args".
inline Provider new_provider(const Bytes& seed, std::uint32_t max_labels) {
  ketvo_ibbe_provider* raw = nullptr;
  const std::int32_t status = ketvo_ibbe_provider_new(seed.data(), seed.size(), max_labels, &raw);
  if (seed.empty()) {
    FUZZ_REQUIRE(status == -1 && raw == nullptr && error_text() == "invalid args");
    return nullptr;
  }
  FUZZ_REQUIRE(status == 0 && raw != nullptr);
  return Provider(raw);
}

// non_null_data gives a valid pointer for a byte string, also an empty one:
// required pointers must be non-null whatever their length.
inline const std::uint8_t* non_null_data(const Bytes& b) noexcept {
  static const std::uint8_t kEmpty = 0;
  return b.empty() ? &kEmpty : b.data();
}

}  // namespace fuzz
