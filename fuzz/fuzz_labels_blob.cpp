// SPDX-License-Identifier: Apache-2.0
// fuzz_labels_blob: arbitrary bytes as a labels blob through context
// preparation. Input: one byte that picks the provider's max_labels (255
// stands for the largest count, 4294967295), then the blob.
//
// Properties, each checked against the public C++ interface's blob reader
// (held against the library's parser by fuzz_labels_reader) and an OpenSSL
// SHA-256 computed here:
//  - accept/refuse agrees with the reader, and a refusal carries exactly the
//    message it predicts (parser, "empty context", "too many labels");
//  - an accepted blob is what the interface's writer makes of the labels
//    read from it;
//  - the size query, a capacity one byte short and the full call follow the
//    output-buffer convention; the copy equals the input, no byte past it is
//    written, and the digest is SHA-256("ibbe_delerablee_bls12_381_mcl_v1" ||
//    0x00 || blob);
//  - a refused call writes neither the copy nor the digest.
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "fuzz_support.h"

namespace {

using fuzz::Buffer;
using fuzz::Decoded;

constexpr char kFamilyId[] = "ibbe_delerablee_bls12_381_mcl_v1";
constexpr std::size_t kDigestLen = KETVO_IBBE_DIGEST_LEN;

std::uint32_t max_labels_from(std::uint8_t selector) noexcept {
  return selector == 0xFF ? std::numeric_limits<std::uint32_t>::max() : selector;
}

fuzz::Bytes expected_digest(const std::uint8_t* blob, std::size_t len) {
  fuzz::Bytes input(kFamilyId, kFamilyId + sizeof(kFamilyId) - 1);
  input.push_back(0x00);
  input.insert(input.end(), blob, blob + len);
  fuzz::Bytes digest(kDigestLen);
  unsigned int digest_len = 0;
  FUZZ_REQUIRE(EVP_Digest(input.data(), input.size(), digest.data(), &digest_len, EVP_sha256(),
                          nullptr) == 1);
  FUZZ_REQUIRE(digest_len == kDigestLen);
  return digest;
}

// expected_refusal is the message that preparation must fail with, or null
// when it must accept: the parser's verdict first, then the count bounds.
const char* expected_refusal(const Decoded& d, std::uint32_t max_labels) noexcept {
  if (d.refusal != nullptr) return d.refusal;
  if (d.count == 0) return "empty context";
  if (d.count > max_labels) return "too many labels";
  return nullptr;
}

bool refusal_matches(const Decoded& d, const char* expected, std::string_view text) {
  return d.refusal != nullptr ? fuzz::refusal_matches(d, text) : text == expected;
}

int32_t prepare(const ketvo_ibbe_provider* provider, const std::uint8_t* blob, std::size_t len,
                std::uint8_t* out, std::size_t* out_len, Buffer& digest) {
  return ketvo_ibbe_provider_prepare_context(provider, blob, len, out, out_len, digest.data());
}

void check_refused(const ketvo_ibbe_provider* provider, const std::uint8_t* blob, std::size_t len,
                   const Decoded& d, const char* expected) {
  // The blob is checked before the output size, so the size query and the
  // full call refuse alike, and neither writes an output.
  for (const bool size_query : {true, false}) {
    Buffer copy(len + 8);
    Buffer digest(kDigestLen);
    std::size_t copy_len = copy.capacity();
    fuzz::set_sentinel();
    const int32_t status =
        prepare(provider, blob, len, size_query ? nullptr : copy.data(), &copy_len, digest);
    FUZZ_REQUIRE(status == -1);
    FUZZ_REQUIRE(refusal_matches(d, expected, fuzz::error_text()));
    FUZZ_REQUIRE(copy_len == copy.capacity());
    FUZZ_REQUIRE(copy.untouched_from(0) && digest.untouched_from(0));
  }
}

void check_accepted(const ketvo_ibbe_provider* provider, const std::uint8_t* blob, std::size_t len,
                    const Decoded& d) {
  // Canonical: the labels read from the blob are written back as exactly the blob.
  const fuzz::Bytes reencoded = fuzz::encode_blob(d.labels);
  FUZZ_REQUIRE(reencoded.size() == len && std::memcmp(reencoded.data(), blob, len) == 0);

  Buffer digest(kDigestLen);
  std::size_t copy_len = 0;
  fuzz::set_sentinel();
  FUZZ_REQUIRE(prepare(provider, blob, len, nullptr, &copy_len, digest) == 1);
  FUZZ_REQUIRE(copy_len == len && digest.untouched_from(0));

  Buffer short_copy(len - 1);
  copy_len = short_copy.capacity();
  FUZZ_REQUIRE(prepare(provider, blob, len, short_copy.data(), &copy_len, digest) == -1);
  FUZZ_REQUIRE(copy_len == len && short_copy.untouched_from(0) && digest.untouched_from(0));
  FUZZ_REQUIRE(fuzz::error_text() == fuzz::kSentinel);

  Buffer copy(len + 8);
  copy_len = copy.capacity();
  FUZZ_REQUIRE(prepare(provider, blob, len, copy.data(), &copy_len, digest) == 0);
  FUZZ_REQUIRE(copy_len == len && std::memcmp(copy.data(), blob, len) == 0);
  FUZZ_REQUIRE(copy.untouched_from(len));
  FUZZ_REQUIRE(std::memcmp(digest.data(), expected_digest(blob, len).data(), kDigestLen) == 0);
  FUZZ_REQUIRE(fuzz::error_text() == fuzz::kSentinel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t max_labels = max_labels_from(data[0]);
  // The blob is the rest of libFuzzer's own heap copy, so a read past its
  // end is a heap overflow that AddressSanitizer reports.
  const std::uint8_t* blob = data + 1;
  const std::size_t len = size - 1;

  static const std::uint8_t kSeed[] = {'f', 'u', 'z', 'z'};
  fuzz::Provider provider = fuzz::new_provider(fuzz::Bytes(kSeed, kSeed + 4), max_labels);

  const Decoded d = fuzz::decode_blob(blob, len);
  if (const char* expected = expected_refusal(d, max_labels); expected != nullptr) {
    check_refused(provider.get(), blob, len, d, expected);
  } else {
    check_accepted(provider.get(), blob, len, d);
  }
  return 0;
}
