// SPDX-License-Identifier: Apache-2.0
// Encapsulation: k from the context digest and the seed; header
// c1 = -k * gamma, c2 = k * prod(gamma + H(L)); secret k.
#include "context_digest.h"
#include "error_text.h"
#include "hash_to_field.h"
#include "heap.h"
#include "ketvo_ibbe_provider.h"
#include "label_products.h"
#include "labels_blob.h"
#include "messages.h"
#include "output_buffer.h"
#include "provider_handle.h"
#include "scalar_field.h"

extern "C" int32_t ketvo_ibbe_provider_encapsulate_seeded(
    const ketvo_ibbe_provider* provider, const uint8_t* context, size_t context_len,
    const uint8_t* seed, size_t seed_len, uint8_t* out_header, size_t* out_header_len,
    uint8_t* out_secret, size_t* out_secret_len) noexcept {
  using ketvo::fail;
  using ketvo::Fr;
  namespace messages = ketvo::messages;
  if (provider == nullptr || context == nullptr || seed == nullptr || out_header_len == nullptr ||
      out_secret_len == nullptr) {
    return fail(messages::kInvalidArgs);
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
  std::uint8_t digest[ketvo::kDigestBytes];
  if (ketvo::compute_context_digest(context, context_len, digest) != 0) {
    return fail(messages::kEncapsulationDigestFailed);
  }
  // k hashes digest || seed as two pieces, never put together. A seed whose
  // whole no heap block could hold is refused before a byte of it is read,
  // as the allocation of that whole would be, with its message.
  if (!ketvo::heap_could_hold(ketvo::kDigestBytes, seed_len)) {
    return fail(messages::kNoMemory);
  }

  // Every value of the call is an Fr on the stack: nothing to allocate past
  // the labels blob's arrays, and no step of the field can fail.
  Fr k;
  ketvo::hash_to_fr({digest, ketvo::kDigestBytes}, {seed, seed_len}, ketvo::kEncapTag, &k);
  // k = 0 would make the secret and both header halves zero.
  if (k.is_zero()) k = Fr::one();

  const Fr& gamma = provider->gamma;
  ketvo::LabelProducts products;
  ketvo::label_products(gamma, labels, {}, ketvo::LabelProductSet::kWithGamma, &products);
  Fr c1;
  ketvo::mod_mul(&c1, k, gamma);
  ketvo::mod_neg(&c1);
  Fr c2;
  ketvo::mod_mul(&c2, k, products.with_gamma);

  const std::span<std::uint8_t, KETVO_IBBE_HEADER_LEN> header(out_header, KETVO_IBBE_HEADER_LEN);
  ketvo::bn_to_32(c1, header.first<ketvo::kFrBytes>());
  ketvo::bn_to_32(c2, header.last<ketvo::kFrBytes>());
  ketvo::bn_to_32(
      k, std::span<std::uint8_t, KETVO_IBBE_SECRET_LEN>(out_secret, KETVO_IBBE_SECRET_LEN));
  *out_header_len = KETVO_IBBE_HEADER_LEN;
  *out_secret_len = KETVO_IBBE_SECRET_LEN;
  return 0;
}
