// SPDX-License-Identifier: Apache-2.0
#include "test_support.h"

#include <cstdio>
#include <cstdlib>

namespace ketvo_test {
namespace {

// Converts between hex and bytes, encodes label blobs by hand and wraps provider creation and its
// error text. Malformed hex aborts the whole binary, while a failed creation returns null for the
// test to check.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  std::fprintf(stderr, "bad hex digit '%c'\n", c);
  std::abort();
}

// Big-endian; v must stay below 65536, since only its low 16 bits are written: 258 becomes 01 02.
void append_u16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

Bytes from_hex(std::string_view text) {
  std::string hex;
  for (char c : text) {
    if (c != ' ') hex.push_back(c);
  }
  if (hex.size() % 2 != 0) {
    std::fprintf(stderr, "odd-length hex text\n");
    std::abort();
  }
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

std::string to_hex(const std::uint8_t* data, std::size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (std::size_t i = 0; i < len; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xf]);
  }
  return out;
}

Bytes make_blob(const std::vector<Bytes>& labels) {
  Bytes out;
  const std::size_t n = labels.size();
  // The label count leads as four big-endian bytes, so three labels start with 00 00 00 03 and an
  // empty list yields four zeros.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  for (const Bytes& label : labels) {
    append_u16(out, label.size());
    out.insert(out.end(), label.begin(), label.end());
  }
  return out;
}

Bytes make_blob(std::initializer_list<std::string_view> labels) {
  std::vector<Bytes> raw;
  for (std::string_view l : labels) raw.push_back(bytes_of(l));
  return make_blob(raw);
}

Provider new_provider(std::string_view master_seed, std::uint32_t max_labels) {
  ketvo_ibbe_provider* p = nullptr;
  if (ketvo_ibbe_provider_new(reinterpret_cast<const std::uint8_t*>(master_seed.data()),
                              master_seed.size(), max_labels, &p) != 0) {
    return nullptr;
  }
  // Ownership passes to the caller here; ProviderFree releases the handle.
  return Provider(p);
}

// Returns a copy, which later failing calls cannot change.
std::string last_error() { return ketvo_ibbe_provider_last_error(); }

}  // namespace ketvo_test
