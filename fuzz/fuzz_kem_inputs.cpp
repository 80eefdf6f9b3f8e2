// SPDX-License-Identifier: Apache-2.0
// fuzz_kem_inputs: encapsulation and decapsulation with arbitrary arguments.
//
// Input layout:
//   byte 0  mode:  bit 0 decapsulate (else encapsulate); bit 1 build the blob
//                  from labels (else the raw rest of the input); bit 2 put the
//                  pivot among those labels; bit 3 use the pivot's genuine user
//                  key; bit 4 use a genuine header for the blob and seed;
//                  bit 5 flip a bit of the key, bit 6 a bit of the header,
//                  at the offset in byte 4
//   byte 1  null mask, applied only when bit 7 is set: bit i nulls the i-th
//           pointer argument (see the call sites)
//   byte 2, 3  capacities of the first and second output buffer
//   byte 4  offset of the flipped bit
//   then short fields (one-byte length, bytes): pivot label, user key,
//   header, seed; then the blob: raw bytes, or short fields as labels.
//
// Every call's outcome is predicted from the arguments alone, with the blob
// read by the public C++ interface's reader and the genuine key of the pivot:
//  - the status is 0, 1 or -1, and -1 comes with exactly the predicted
//    message, or with the error text unchanged for a too-small capacity;
//  - a size report or refusal writes no output byte and only the length of
//    the buffer concerned; a success writes no byte past the result;
//  - encapsulation is deterministic, c1 is never zero, every half is below r,
//    and the secret does not depend on the master seed;
//  - with the genuine key and header every member recovers the secret; a
//    flipped bit in d or c2 (or in c1 for two members or more) changes it.
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "fuzz_support.h"

namespace {

using fuzz::Buffer;
using fuzz::Bytes;
using fuzz::Decoded;

constexpr std::size_t kHalf = 32;
constexpr std::size_t kMaxBuiltLabels = 16;

// r, the order of the scalar field, big-endian: every encoded half is below it.
constexpr std::uint8_t kModulus[kHalf] = {
    0x73, 0xed, 0xa7, 0x53, 0x29, 0x9d, 0x7d, 0x48, 0x33, 0x39, 0xd8, 0x08, 0x09, 0xa1, 0xd8, 0x05,
    0x53, 0xbd, 0xa4, 0x02, 0xff, 0xfe, 0x5b, 0xfe, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01};

bool below_modulus(const std::uint8_t* half) noexcept {
  return std::memcmp(half, kModulus, kHalf) < 0;
}

bool is_zero(const std::uint8_t* half) noexcept {
  for (std::size_t i = 0; i < kHalf; ++i) {
    if (half[i] != 0) return false;
  }
  return true;
}

struct Case {
  bool decapsulate = false;
  bool built_blob = false;
  bool pivot_in_blob = false;
  bool genuine_key = false;
  bool genuine_header = false;
  bool flip_key = false;
  bool flip_header = false;
  std::uint8_t null_mask = 0;
  std::size_t first_capacity = 0;
  std::size_t second_capacity = 0;
  std::size_t flip_offset = 0;
  Bytes label, key, header, seed, blob;

  bool null(int argument) const noexcept { return (null_mask >> argument) & 1; }
};

Case read_case(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  Case c;
  const std::uint8_t mode = in.u8();
  c.decapsulate = mode & 0x01;
  c.built_blob = mode & 0x02;
  c.pivot_in_blob = mode & 0x04;
  c.genuine_key = mode & 0x08;
  c.genuine_header = mode & 0x10;
  c.flip_key = mode & 0x20;
  c.flip_header = mode & 0x40;
  const std::uint8_t nulls = in.u8();
  c.null_mask = (nulls & 0x80) ? nulls : 0;
  c.first_capacity = in.u8();
  c.second_capacity = in.u8();
  c.flip_offset = in.u8() % (2 * kHalf);
  c.label = in.short_field();
  c.key = in.short_field();
  c.header = in.short_field();
  c.seed = in.short_field();
  if (!c.built_blob) {
    c.blob = in.bytes(size);
    return c;
  }
  std::set<Bytes> labels;  // canonical order, distinct
  while (!in.empty() && labels.size() < kMaxBuiltLabels) {
    Bytes label = in.short_field();
    if (!label.empty()) labels.insert(std::move(label));
  }
  if (c.pivot_in_blob && !c.label.empty()) labels.insert(c.label);
  c.blob = fuzz::encode_blob(labels);
  return c;
}

const ketvo_ibbe_provider* shared_provider(int which) {
  static const fuzz::Provider kProviders[2] = {
      fuzz::new_provider(Bytes{'k', 'e', 'm', '-', 'a'}, 64),
      fuzz::new_provider(Bytes{'k', 'e', 'm', '-', 'b'}, 64)};
  return kProviders[which].get();
}

Bytes genuine_key(const Bytes& label) {
  Bytes key(KETVO_IBBE_USER_KEY_LEN);
  std::size_t key_len = key.size();
  FUZZ_REQUIRE(ketvo_ibbe_provider_extract_user_key(shared_provider(0), fuzz::non_null_data(label),
                                                    label.size(), key.data(), &key_len) == 0);
  return key;
}

struct Encapsulation {
  int32_t status = 0;
  Bytes header, secret;
};

Encapsulation encapsulate_for(const ketvo_ibbe_provider* provider, const Bytes& blob,
                              const Bytes& seed) {
  Encapsulation e;
  e.header.assign(KETVO_IBBE_HEADER_LEN, 0);
  e.secret.assign(KETVO_IBBE_SECRET_LEN, 0);
  std::size_t header_len = e.header.size();
  std::size_t secret_len = e.secret.size();
  e.status = ketvo_ibbe_provider_encapsulate_seeded(
      provider, fuzz::non_null_data(blob), blob.size(), fuzz::non_null_data(seed), seed.size(),
      e.header.data(), &header_len, e.secret.data(), &secret_len);
  return e;
}

// Outcome of one output-buffer size check, applied in argument order.
enum class Size { kFits, kQuery, kShort };

Size settle(bool buffer_null, std::size_t capacity, std::size_t required) noexcept {
  if (buffer_null) return Size::kQuery;
  return capacity < required ? Size::kShort : Size::kFits;
}

// A byte string argument: its exact heap copy, or null when the mask says so.
const std::uint8_t* argument(const Bytes& bytes, bool null) noexcept {
  return null ? nullptr : fuzz::non_null_data(bytes);
}

void check_encapsulate(const Case& c) {
  enum { kProvider, kContext, kSeed, kHeader, kHeaderLen, kSecret, kSecretLen };
  Buffer header(c.first_capacity);
  Buffer secret(c.second_capacity);
  std::size_t header_len = c.first_capacity;
  std::size_t secret_len = c.second_capacity;
  fuzz::set_sentinel();
  const int32_t status = ketvo_ibbe_provider_encapsulate_seeded(
      c.null(kProvider) ? nullptr : shared_provider(0), argument(c.blob, c.null(kContext)),
      c.blob.size(), argument(c.seed, c.null(kSeed)), c.seed.size(),
      c.null(kHeader) ? nullptr : header.data(), c.null(kHeaderLen) ? nullptr : &header_len,
      c.null(kSecret) ? nullptr : secret.data(), c.null(kSecretLen) ? nullptr : &secret_len);
  FUZZ_REQUIRE(status == 0 || status == 1 || status == -1);

  const auto nothing_written = [&] { return header.untouched_from(0) && secret.untouched_from(0); };
  if (c.null(kProvider) || c.null(kContext) || c.null(kSeed) || c.null(kHeaderLen) ||
      c.null(kSecretLen)) {
    FUZZ_REQUIRE(status == -1 && fuzz::error_text() == "invalid args" && nothing_written());
    FUZZ_REQUIRE(header_len == c.first_capacity && secret_len == c.second_capacity);
    return;
  }
  // Sizes are settled header first, then secret; the first that does not
  // fit ends the call, and the other length keeps the caller's value.
  const Size header_size = settle(c.null(kHeader), c.first_capacity, KETVO_IBBE_HEADER_LEN);
  const Size secret_size = settle(c.null(kSecret), c.second_capacity, KETVO_IBBE_SECRET_LEN);
  if (header_size != Size::kFits) {
    FUZZ_REQUIRE(status == (header_size == Size::kQuery ? 1 : -1));
    FUZZ_REQUIRE(header_len == KETVO_IBBE_HEADER_LEN && secret_len == c.second_capacity);
    FUZZ_REQUIRE(fuzz::error_text() == fuzz::kSentinel && nothing_written());
    return;
  }
  if (secret_size != Size::kFits) {
    FUZZ_REQUIRE(status == (secret_size == Size::kQuery ? 1 : -1));
    FUZZ_REQUIRE(header_len == c.first_capacity && secret_len == KETVO_IBBE_SECRET_LEN);
    FUZZ_REQUIRE(fuzz::error_text() == fuzz::kSentinel && nothing_written());
    return;
  }
  const Decoded d = fuzz::decode_blob(c.blob.data(), c.blob.size());
  if (d.refusal != nullptr) {
    FUZZ_REQUIRE(status == -1 && fuzz::refusal_matches(d, fuzz::error_text()));
    FUZZ_REQUIRE(header_len == c.first_capacity && secret_len == c.second_capacity);
    FUZZ_REQUIRE(nothing_written());
    return;
  }
  // Any blob that parses is accepted: no count bounds here.
  FUZZ_REQUIRE(status == 0 && fuzz::error_text() == fuzz::kSentinel);
  FUZZ_REQUIRE(header_len == KETVO_IBBE_HEADER_LEN && secret_len == KETVO_IBBE_SECRET_LEN);
  FUZZ_REQUIRE(header.untouched_from(KETVO_IBBE_HEADER_LEN));
  FUZZ_REQUIRE(secret.untouched_from(KETVO_IBBE_SECRET_LEN));
  const std::uint8_t* c1 = header.data();
  const std::uint8_t* c2 = header.data() + kHalf;
  FUZZ_REQUIRE(!is_zero(c1) && below_modulus(c1) && below_modulus(c2));
  FUZZ_REQUIRE(below_modulus(secret.data()) && !is_zero(secret.data()));
  // Without labels the product is 1, so c2 is the secret itself.
  if (d.count == 0) FUZZ_REQUIRE(std::memcmp(c2, secret.data(), kHalf) == 0);

  const Encapsulation again = encapsulate_for(shared_provider(0), c.blob, c.seed);
  FUZZ_REQUIRE(again.status == 0);
  FUZZ_REQUIRE(std::memcmp(again.header.data(), header.data(), KETVO_IBBE_HEADER_LEN) == 0);
  FUZZ_REQUIRE(std::memcmp(again.secret.data(), secret.data(), KETVO_IBBE_SECRET_LEN) == 0);
  const Encapsulation other = encapsulate_for(shared_provider(1), c.blob, c.seed);
  FUZZ_REQUIRE(other.status == 0);
  FUZZ_REQUIRE(std::memcmp(other.secret.data(), secret.data(), KETVO_IBBE_SECRET_LEN) == 0);
}

// Decapsulation's inputs after the genuine key and header are put in place.
struct DecapInputs {
  Bytes key, header;
  std::optional<Bytes> encapsulated;  // the secret of the genuine header
  bool secret_must_equal = false;     // genuine key and header, nothing flipped
  bool secret_must_differ = false;    // genuine, but a flipped bit that counts
};

DecapInputs decap_inputs(const Case& c, const Decoded& d) {
  DecapInputs in{c.key, c.header, std::nullopt, false, false};
  if (c.genuine_key) in.key = genuine_key(c.label);
  if (c.genuine_header && d.refusal == nullptr) {
    Encapsulation e = encapsulate_for(shared_provider(0), c.blob, c.seed);
    FUZZ_REQUIRE(e.status == 0);
    in.header = e.header;
    in.encapsulated = e.secret;
  }
  if (!c.genuine_key || !in.encapsulated) return in;
  const bool flip_d = c.flip_key && c.flip_offset >= kHalf;
  const bool flip_c2 = c.flip_header && c.flip_offset >= kHalf;
  // c1 enters only through (fgamma - delta) / gamma, which is 0 when the
  // pivot is the only label.
  const bool flip_c1 = c.flip_header && c.flip_offset < kHalf && d.labels.size() >= 2;
  if (c.flip_key) in.key[c.flip_offset] ^= 0x01;
  if (c.flip_header) in.header[c.flip_offset] ^= 0x01;
  in.secret_must_differ = flip_d || flip_c2 || flip_c1;
  in.secret_must_equal = !in.secret_must_differ;
  return in;
}

bool holds(const Decoded& d, const Bytes& label) {
  for (const Bytes& l : d.labels) {
    if (l == label) return true;
  }
  return false;
}

// expected_decap_refusal is the message that decapsulation must give after
// the blob parsed, or null for a success.
const char* expected_decap_refusal(const Decoded& d, const Case& c, const DecapInputs& in) {
  const Bytes genuine = genuine_key(c.label);
  if (std::memcmp(in.key.data(), genuine.data(), kHalf) != 0) return "pivot/user_key mismatch";
  if (!holds(d, c.label)) return "pivot not authorized in context";
  return nullptr;
}

void check_decapsulate(const Case& c) {
  enum { kProvider, kLabel, kKey, kContext, kHeader, kSecret, kSecretLen };
  const Decoded d = fuzz::decode_blob(c.blob.data(), c.blob.size());
  const DecapInputs in = decap_inputs(c, d);
  Buffer secret(c.first_capacity);
  std::size_t secret_len = c.first_capacity;
  fuzz::set_sentinel();
  const int32_t status = ketvo_ibbe_provider_decapsulate_label(
      c.null(kProvider) ? nullptr : shared_provider(0), argument(c.label, c.null(kLabel)),
      c.label.size(), argument(in.key, c.null(kKey)), in.key.size(),
      argument(c.blob, c.null(kContext)), c.blob.size(), argument(in.header, c.null(kHeader)),
      in.header.size(), c.null(kSecret) ? nullptr : secret.data(),
      c.null(kSecretLen) ? nullptr : &secret_len);
  FUZZ_REQUIRE(status == 0 || status == 1 || status == -1);

  if (c.null(kProvider) || c.null(kLabel) || c.null(kKey) || c.null(kContext) || c.null(kHeader) ||
      c.null(kSecretLen)) {
    FUZZ_REQUIRE(status == -1 && fuzz::error_text() == "invalid args");
    FUZZ_REQUIRE(secret_len == c.first_capacity && secret.untouched_from(0));
    return;
  }
  // The lengths are tested before the size query.
  if (in.key.size() != KETVO_IBBE_USER_KEY_LEN || in.header.size() != KETVO_IBBE_HEADER_LEN) {
    FUZZ_REQUIRE(status == -1 && fuzz::error_text() == "bad key or header length");
    FUZZ_REQUIRE(secret_len == c.first_capacity && secret.untouched_from(0));
    return;
  }
  if (const Size size = settle(c.null(kSecret), c.first_capacity, KETVO_IBBE_SECRET_LEN);
      size != Size::kFits) {
    FUZZ_REQUIRE(status == (size == Size::kQuery ? 1 : -1));
    FUZZ_REQUIRE(secret_len == KETVO_IBBE_SECRET_LEN && secret.untouched_from(0));
    FUZZ_REQUIRE(fuzz::error_text() == fuzz::kSentinel);
    return;
  }
  const char* refusal = d.refusal != nullptr ? d.refusal : expected_decap_refusal(d, c, in);
  if (refusal != nullptr) {
    const bool matches = d.refusal != nullptr ? fuzz::refusal_matches(d, fuzz::error_text())
                                              : fuzz::error_text() == refusal;
    FUZZ_REQUIRE(status == -1 && matches);
    FUZZ_REQUIRE(secret_len == c.first_capacity && secret.untouched_from(0));
    return;
  }
  FUZZ_REQUIRE(status == 0 && fuzz::error_text() == fuzz::kSentinel);
  FUZZ_REQUIRE(secret_len == KETVO_IBBE_SECRET_LEN);
  FUZZ_REQUIRE(secret.untouched_from(KETVO_IBBE_SECRET_LEN) && below_modulus(secret.data()));
  if (in.secret_must_equal) {
    FUZZ_REQUIRE(std::memcmp(secret.data(), in.encapsulated->data(), kHalf) == 0);
  }
  if (in.secret_must_differ) {
    FUZZ_REQUIRE(std::memcmp(secret.data(), in.encapsulated->data(), kHalf) != 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Case c = read_case(data, size);
  if (c.decapsulate) {
    check_decapsulate(c);
  } else {
    check_encapsulate(c);
  }
  return 0;
}
