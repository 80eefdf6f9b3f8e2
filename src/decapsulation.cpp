// SPDX-License-Identifier: Apache-2.0
// Decapsulation as one member (the pivot) of a context:
//   delta  = prod H(L),          fgamma = prod (gamma + H(L))   over L != pivot
//   secret = (c1 * (fgamma - delta) / gamma + d * c2) / delta
//          = (c1 * (fgamma - delta) + d * c2 * gamma) / (gamma * delta)
// which is k when the key, header and blob belong together. The second form
// needs one inversion instead of two.
#include <cstring>

#include "error_text.h"
#include "ketvo_ibbe_provider.h"
#include "label_expansion.h"
#include "label_products.h"
#include "labels_blob.h"
#include "messages.h"
#include "output_buffer.h"
#include "provider_handle.h"
#include "scalar_field.h"

namespace {

using ketvo::Fr;
using ketvo::kFrBytes;

using Half = std::span<const std::uint8_t, kFrBytes>;

Half first_half(const std::uint8_t* bytes) noexcept { return Half(bytes, kFrBytes); }
Half second_half(const std::uint8_t* bytes) noexcept { return Half(bytes + kFrBytes, kFrBytes); }

// x is compared exactly as the key holds it, so an unreduced x never
// matches the pivot's hash.
bool key_is_for(ketvo::ByteView pivot, const std::uint8_t* user_key) noexcept {
  Fr pivot_hash;
  ketvo::identity_hash(pivot, &pivot_hash);
  std::uint8_t encoded[kFrBytes];
  ketvo::bn_to_32(pivot_hash, encoded);
  return std::memcmp(encoded, user_key, kFrBytes) == 0;
}

}  // namespace

extern "C" int32_t ketvo_ibbe_provider_decapsulate_label(
    const ketvo_ibbe_provider* provider, const uint8_t* label, size_t label_len,
    const uint8_t* user_key, size_t user_key_len, const uint8_t* context, size_t context_len,
    const uint8_t* header, size_t header_len, uint8_t* out_secret,
    size_t* out_secret_len) noexcept {
  using ketvo::fail;
  namespace messages = ketvo::messages;
  if (provider == nullptr || label == nullptr || user_key == nullptr || context == nullptr ||
      header == nullptr || out_secret_len == nullptr) {
    return fail(messages::kInvalidArgs);
  }
  if (user_key_len != KETVO_IBBE_USER_KEY_LEN || header_len != KETVO_IBBE_HEADER_LEN) {
    return fail(messages::kBadKeyOrHeaderLength);
  }
  if (const int32_t s =
          ketvo::settle_output_size(out_secret, out_secret_len, KETVO_IBBE_SECRET_LEN);
      s != ketvo::kContinue) {
    return s;
  }
  ketvo::LabelViews labels;
  if (ketvo::parse_labels_blob(context, context_len, &labels) != 0) return -1;

  // d, c1 and c2 are caller input of up to 256 bits, of which only the
  // residues matter. Every value of the call is an Fr on the stack, and no
  // step of the field but the inversion can fail.
  Fr d, c1, c2;
  ketvo::bn_from_32(second_half(user_key), &d);
  ketvo::bn_from_32(first_half(header), &c1);
  ketvo::bn_from_32(second_half(header), &c2);

  const ketvo::ByteView pivot{label, label_len};
  if (!key_is_for(pivot, user_key)) return fail(messages::kPivotKeyMismatch);

  const Fr& gamma = provider->gamma;
  ketvo::LabelProducts products;  // delta = hashes, fgamma = with_gamma
  ketvo::label_products(gamma, labels, pivot, ketvo::LabelProductSet::kWithGammaAndHashes,
                        &products);
  if (products.left_out != 1) return fail(messages::kPivotNotInContext);

  // The tail inverts gamma·delta once, in place of gamma and delta apart.
  // gamma is never 0, so the product is 0 exactly when delta is.
  Fr gamma_delta;
  ketvo::mod_mul(&gamma_delta, gamma, products.hashes);
  Fr inverse;
  if (ketvo::mod_inverse(&inverse, gamma_delta) != 0) return fail(messages::kDeltaZero);
  Fr num;  // fgamma - delta
  ketvo::mod_sub(&num, products.with_gamma, products.hashes);
  Fr exp;  // c1·num, then the whole numerator
  ketvo::mod_mul(&exp, c1, num);
  Fr t2;  // d·c2·gamma
  ketvo::mod_mul(&t2, d, c2);
  ketvo::mod_mul(&t2, t2, gamma);
  ketvo::mod_add(&exp, exp, t2);
  Fr secret;
  ketvo::mod_mul(&secret, exp, inverse);
  ketvo::bn_to_32(secret, std::span<std::uint8_t, kFrBytes>(out_secret, kFrBytes));
  *out_secret_len = KETVO_IBBE_SECRET_LEN;
  return 0;
}
