// SPDX-License-Identifier: Apache-2.0
#include "bytes.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "ketvo_ibbe_provider.hpp"

namespace conform {

// Converts byte strings to and from text, builds labels blobs and draws repeatable pseudo-random
// bytes. The text helpers feed report lines: byte_difference builds its windows with hex, and
// short_hex falls back to hex for short values. A well-formed blob takes canonical first and
// encode_blob second, since encode_blob keeps the order it is given. Apart from the Rng state,
// which advances with each draw, nothing here is kept between calls.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

// An empty value shows as a pair of quotes, so it stays visible in a report. Eight bytes print
// whole; nine print as 16 digits followed by the length, 9.
std::string short_hex(const Bytes& bytes) {
  constexpr std::size_t kShown = 8;
  if (bytes.empty()) return "\"\"";
  if (bytes.size() <= kShown) return hex(bytes);
  return hex(Bytes(bytes.begin(), bytes.begin() + kShown)) + "…[" + std::to_string(bytes.size()) +
         "]";
}

std::string byte_difference(const Bytes& reference, const Bytes& candidate,
                            const SideNames& names) {
  constexpr std::size_t kAround = 4;
  std::size_t at = 0;
  while (at < reference.size() && at < candidate.size() && reference[at] == candidate[at]) ++at;
  if (at == reference.size() && at == candidate.size()) return "";
  auto window = [&](const Bytes& b) {
    const std::size_t from = at > kAround ? at - kAround : 0;
    std::string text = from > 0 ? "…" : "";
    text += hex(Bytes(b.begin() + static_cast<std::ptrdiff_t>(std::min(from, b.size())),
                      b.begin() + static_cast<std::ptrdiff_t>(std::min(at, b.size()))));
    if (at < b.size()) {
      text += "[" + hex(Bytes{b[at]}) + "]";
      const std::size_t to = std::min(b.size(), at + 1 + kAround);
      text += hex(Bytes(b.begin() + static_cast<std::ptrdiff_t>(at + 1),
                        b.begin() + static_cast<std::ptrdiff_t>(to)));
      if (to < b.size()) text += "…";
    } else {
      text += "[end]";
    }
    return text;
  };
  std::string where = "at byte " + std::to_string(at) + " of " + std::to_string(reference.size());
  if (reference.size() != candidate.size()) {
    where +=
        " (the " + std::string(names.second) + "'s has " + std::to_string(candidate.size()) + ")";
  }
  return where + ": " + std::string(names.first) + " " + window(reference) + ", " +
         std::string(names.second) + " " + window(candidate);
}

std::optional<Bytes> from_hex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Checking the length first keeps text[i + 1] in range below. Empty text passes and gives an
  // empty value, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Without the unsigned conversion, a byte such as 0xe9 could be negative and print as more
    // than two hex digits. The backslash is escaped too, so a literal \x0a in the text cannot be
    // mistaken for an escaped line feed.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '\\') {
      out.push_back(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      out += escaped;
    }
  }
  return out;
}

Bytes encode_blob(const std::vector<Bytes>& labels) {
  ketvo::ibbe::Result<Bytes> blob = ketvo::ibbe::build_labels_blob(labels);
  if (!blob) throw std::logic_error("encode_blob: " + blob.error().message);
  // The builder sorts; a list out of blob order was meant as a malformed blob.
  if (*blob != unchecked_blob(labels)) throw std::logic_error("encode_blob: labels not in order");
  return std::move(blob).value();
}

Bytes unchecked_blob(const std::vector<Bytes>& labels) {
  using ketvo::ibbe::kLabelCountBytes;
  using ketvo::ibbe::kLabelLengthBytes;
  std::size_t size = kLabelCountBytes;
  for (const Bytes& label : labels) size += kLabelLengthBytes + label.size();
  Bytes blob;
  blob.reserve(size);
  auto append = [&blob](std::size_t value, std::size_t bytes) {
    for (std::size_t i = bytes; i-- > 0;) {
      blob.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  };
  append(labels.size(), kLabelCountBytes);
  for (const Bytes& label : labels) {
    append(label.size(), kLabelLengthBytes);
    blob.insert(blob.end(), label.begin(), label.end());
  }
  return blob;
}

std::vector<Bytes> canonical(std::vector<Bytes> labels) {
  const bool has_empty = std::erase_if(labels, [](const Bytes& l) { return l.empty(); }) > 0;
  // Sorting brings equal labels together for unique to drop; the order the
  // labels come back in is the blob builder's, which owns it.
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  ketvo::ibbe::Result<Bytes> blob = ketvo::ibbe::build_labels_blob(labels);
  if (!blob) throw std::logic_error("canonical: " + blob.error().message);
  std::vector<Bytes> ordered;
  if (has_empty) ordered.emplace_back();
  for (const ketvo::ibbe::ByteView label : ketvo::ibbe::LabelsBlobReader(*blob)) {
    ordered.emplace_back(label.begin(), label.end());
  }
  return ordered;
}

std::uint32_t count_field(const Bytes& blob) { return ketvo::ibbe::LabelsBlobReader(blob).count(); }

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

bool add_order(Bytes& value, std::size_t offset, unsigned times) {
  static constexpr std::uint8_t kOrder[32] = {0x73, 0xed, 0xa7, 0x53, 0x29, 0x9d, 0x7d, 0x48,
                                              0x33, 0x39, 0xd8, 0x08, 0x09, 0xa1, 0xd8, 0x05,
                                              0x53, 0xbd, 0xa4, 0x02, 0xff, 0xfe, 0x5b, 0xfe,
                                              0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01};
  if (value.size() < offset + 32) return false;
  // The sum is built aside and copied once the final carry is known to be zero, which is what
  // leaves |value| untouched on failure. Starting from zero, |times| 2 fits with a top byte of
  // 0xe7, while 3 carries out because 3 * 0x73 is already 0x159.
  std::uint8_t sum[32];
  unsigned carry = 0;
  for (int i = 31; i >= 0; --i) {
    const unsigned s =
        unsigned{value[offset + static_cast<std::size_t>(i)]} + times * kOrder[i] + carry;
    sum[i] = static_cast<std::uint8_t>(s);
    carry = s >> 8;
  }
  if (carry != 0) return false;
  std::copy(sum, sum + 32, value.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

// |stream| gives each group its own sequence from the same run seed, so extra draws in one group
// do not shift the cases of another. The seed bytes are folded in one after the other, so their
// order counts.
Rng Rng::from_bytes(const Bytes& seed, std::uint64_t stream) {
  std::uint64_t state = 0x6b6574766f636f6eULL ^ (stream * 0x9e3779b97f4a7c15ULL);
  Rng mix(state);
  for (const std::uint8_t b : seed) mix = Rng(mix.next() ^ b);
  return Rng(mix.next());
}

std::uint64_t Rng::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

Bytes Rng::bytes(std::size_t len) {
  Bytes out(len);
  for (std::size_t i = 0; i < len; i += 8) {
    const std::uint64_t word = next();
    for (std::size_t j = 0; j < 8 && i + j < len; ++j) {
      // Taking bytes from the low end by shifting keeps the result independent of the machine's
      // byte order. Each call starts a new word: 10 bytes use two words and discard the top six
      // bytes of the second.
      out[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
  }
  return out;
}

}  // namespace conform
