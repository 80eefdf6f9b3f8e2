// SPDX-License-Identifier: Apache-2.0
// Encapsulation: k from the context digest and the seed; header
// c1 = -k * gamma, c2 = k * prod(gamma + H(L)); secret k.
#include <limits>

#include "context_digest.h"
#include "error_text.h"
#include "hash_to_field.h"
#include "ketvo_ibbe_provider.h"
#include "label_expansion.h"
#include "labels_blob.h"
#include "output_buffer.h"
#include "provider_handle.h"
#include "scalar_field.h"

namespace {

using ketvo::Fr;
using ketvo::kDigestBytes;

}  // namespace

extern "C" int32_t ketvo_ibbe_provider_encapsulate_seeded(
    const ketvo_ibbe_provider* provider, const uint8_t* context, size_t context_len,
    const uint8_t* seed, size_t seed_len, uint8_t* out_header, size_t* out_header_len,
    uint8_t* out_secret, size_t* out_secret_len) noexcept {
  using ketvo::fail;
  if (provider == nullptr || context == nullptr || seed == nullptr || out_header_len == nullptr ||
      out_secret_len == nullptr) {
    return fail("invalid args");
  }
  if (const int32_t s =
          ketvo::settle_output_size(out_header, out_header_len, KETVO_IBBE_HEADER_LEN);
      s != ketvo::kContinue) {
    return s;
  }
  if (const int32_t s =
          ketvo::settle_output_size(out_secret, out_secret_len, KETVO_IBBE_SECRET_LEN);
      s != ketvo::kContinue) {
    return s;
  }
  ketvo::LabelViews labels;
  if (ketvo::parse_labels_blob(context, context_len, &labels) != 0) return -1;
  std::uint8_t digest[kDigestBytes];
  if (ketvo::compute_context_digest(context, context_len, digest) != 0) {
    return fail("digest failed");
  }
  // k hashes digest || seed as two pieces, never put together. A seed length
  // within 32 of SIZE_MAX is refused as when the whole was a heap buffer of
  // that size, with the message of its allocation.
  if (seed_len > std::numeric_limits<std::size_t>::max() - kDigestBytes) return fail("alloc fail");

  // Every value of the call is an Fr on the stack: nothing to allocate past
  // the labels blob's arrays, so no step of the field can run out of memory.
  Fr k;
  if (ketvo::hash_to_fr({digest, kDigestBytes}, {seed, seed_len}, ketvo::kEncapTag, &k) != 0) {
    return fail("hash_to_fr encap failed");
  }
  // k = 0 would make the secret and both header halves zero.
  if (k.is_zero()) k = Fr::one();

  // Made once for the whole loop, so that each is wiped once per call. The
  // loop works over R^2 (scalar_field.h): every factor is (gamma + H(L)) / R^2,
  // and the product is multiplied by R^2n once at the end.
  Fr gamma_over_r2;
  if (ketvo::mod_div_r_squared(&gamma_over_r2, provider->gamma) != 0) {
    return fail("gamma+x failed");
  }
  Fr p_gamma = Fr::one();  // running product of the factors
  Fr h;                    // H(L) / R^2 of the current label
  Fr s;                    // (gamma + H(L)) / R^2
  ketvo::LabelUniforms identities(ketvo::kIdentityTag, labels);
  for (std::size_t i = 0; i < labels.count; ++i) {
    const ketvo::Uniform* uniform = identities.uniform(i);
    if (uniform == nullptr || ketvo::fr_from_uniform_over_r2(*uniform, &h) != 0) {
      return fail("hash label failed");
    }
    if (ketvo::mod_add(&s, gamma_over_r2, h) != 0) return fail("gamma+x failed");
    if (ketvo::mod_mul(&p_gamma, p_gamma, s) != 0) return fail("mul p_gamma failed");
  }
  if (ketvo::mod_mul_r_squared_power(&p_gamma, labels.count) != 0) {
    return fail("mul p_gamma failed");
  }

  Fr c1;
  if (ketvo::mod_mul(&c1, k, provider->gamma) != 0) return fail("mul c1 failed");
  if (ketvo::mod_neg(&c1) != 0) return fail("neg c1 failed");
  Fr c2;
  if (ketvo::mod_mul(&c2, k, p_gamma) != 0) return fail("mul c2 failed");

  const std::span<std::uint8_t, KETVO_IBBE_HEADER_LEN> header(out_header, KETVO_IBBE_HEADER_LEN);
  const std::span<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret(out_secret, KETVO_IBBE_SECRET_LEN);
  if (ketvo::bn_to_32(c1, header.first<ketvo::kFrBytes>()) != 0) return fail("serialize failed");
  if (ketvo::bn_to_32(c2, header.last<ketvo::kFrBytes>()) != 0) return fail("serialize failed");
  if (ketvo::bn_to_32(k, secret) != 0) return fail("serialize failed");
  *out_header_len = KETVO_IBBE_HEADER_LEN;
  *out_secret_len = KETVO_IBBE_SECRET_LEN;
  return 0;
}
