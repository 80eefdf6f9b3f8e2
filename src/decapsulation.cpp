// SPDX-License-Identifier: Apache-2.0
// Decapsulation as one member (the pivot) of a context:
//   delta  = prod H(L),          fgamma = prod (gamma + H(L))   over L != pivot
//   secret = (c1 * (fgamma - delta) / gamma + d * c2) / delta
//          = (c1 * (fgamma - delta) + d * c2 * gamma) / (gamma * delta)
// which is k when the key, header and blob belong together. The second form
// needs one inversion instead of two.
#include <cstring>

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
using ketvo::kFrBytes;

using Half = std::span<const std::uint8_t, kFrBytes>;

Half first_half(const std::uint8_t* bytes) noexcept { return Half(bytes, kFrBytes); }
Half second_half(const std::uint8_t* bytes) noexcept { return Half(bytes + kFrBytes, kFrBytes); }

// The pivot's hash in the encoding the key holds x in.
std::int32_t encoded_pivot_hash(const std::uint8_t* label, std::size_t label_len,
                                std::span<std::uint8_t, kFrBytes> out) noexcept {
  Fr pivot_hash;
  if (ketvo::identity_hash({label, label_len}, &pivot_hash) != 0) return -1;
  return ketvo::bn_to_32(pivot_hash, out);
}

// A label is the pivot exactly when its bytes are, so the pivot itself is
// never hashed again: its factors are the ones left out.
bool is_pivot(const std::uint8_t* label, std::size_t label_len, const std::uint8_t* pivot,
              std::size_t pivot_len) noexcept {
  return label_len == pivot_len && std::memcmp(label, pivot, pivot_len) == 0;
}

}  // namespace

extern "C" int32_t ketvo_ibbe_provider_decapsulate_label(
    const ketvo_ibbe_provider* provider, const uint8_t* label, size_t label_len,
    const uint8_t* user_key, size_t user_key_len, const uint8_t* context, size_t context_len,
    const uint8_t* header, size_t header_len, uint8_t* out_secret,
    size_t* out_secret_len) noexcept {
  using ketvo::fail;
  if (provider == nullptr || label == nullptr || user_key == nullptr || context == nullptr ||
      header == nullptr || out_secret_len == nullptr) {
    return fail("invalid args");
  }
  if (user_key_len != KETVO_IBBE_USER_KEY_LEN || header_len != KETVO_IBBE_HEADER_LEN) {
    return fail("bad key or header length");
  }
  if (const int32_t s =
          ketvo::settle_output_size(out_secret, out_secret_len, KETVO_IBBE_SECRET_LEN);
      s != ketvo::kContinue) {
    return s;
  }
  ketvo::LabelViews labels;
  if (ketvo::parse_labels_blob(context, context_len, &labels) != 0) return -1;

  // d, c1 and c2 are caller input of up to 256 bits, of which only the
  // residues matter. Every value of the call is an Fr on the stack, so no
  // step here or below can run out of memory.
  Fr d, c1, c2;
  if (ketvo::bn_from_32(second_half(user_key), &d) != 0 ||
      ketvo::bn_from_32(first_half(header), &c1) != 0 ||
      ketvo::bn_from_32(second_half(header), &c2) != 0) {
    return fail("alloc fail");
  }
  Fr delta = Fr::one();
  Fr fgamma = Fr::one();

  std::uint8_t pivot_hash[kFrBytes];
  if (encoded_pivot_hash(label, label_len, pivot_hash) != 0) return fail("pivot hash failed");
  // x is compared exactly as read, so an unreduced x never matches.
  if (std::memcmp(pivot_hash, user_key, kFrBytes) != 0) return fail("pivot/user_key mismatch");

  // The loop works over R^2 (scalar_field.h): its factors are H(L) / R^2 and
  // (gamma + H(L)) / R^2, and both products are multiplied by R^2n once, for
  // the n labels other than the pivot.
  Fr gamma_over_r2;
  if (ketvo::mod_div_r_squared(&gamma_over_r2, provider->gamma) != 0) {
    return fail("gamma+y failed");
  }
  std::size_t matches = 0;
  Fr h;  // H(L) / R^2 of the current label
  Fr s;  // (gamma + H(L)) / R^2
  ketvo::LabelUniforms identities(ketvo::kIdentityTag, labels, {label, label_len});
  for (std::size_t i = 0; i < labels.count; ++i) {
    if (is_pivot(labels.ptrs[i], labels.lens[i], label, label_len)) {
      ++matches;
      continue;
    }
    const ketvo::Uniform* uniform = identities.uniform(i);
    if (uniform == nullptr || ketvo::fr_from_uniform_over_r2(*uniform, &h) != 0) {
      return fail("label hash failed");
    }
    if (ketvo::mod_mul(&delta, delta, h) != 0) return fail("delta mul failed");
    if (ketvo::mod_add(&s, gamma_over_r2, h) != 0) return fail("gamma+y failed");
    if (ketvo::mod_mul(&fgamma, fgamma, s) != 0) return fail("fgamma mul failed");
  }
  if (matches != 1) return fail("pivot not authorized in context");
  const std::size_t factors = labels.count - matches;
  if (ketvo::mod_mul_r_squared_power(&delta, factors) != 0) return fail("delta mul failed");
  if (ketvo::mod_mul_r_squared_power(&fgamma, factors) != 0) return fail("fgamma mul failed");
  if (delta.is_zero()) return fail("delta zero");

  // The tail inverts gamma·delta once, in place of gamma and delta apart.
  const Fr& gamma = provider->gamma;
  Fr gamma_delta;
  if (ketvo::mod_mul(&gamma_delta, gamma, delta) != 0) return fail("inv gamma failed");
  Fr inverse;
  if (ketvo::mod_inverse(&inverse, gamma_delta) != 0) return fail("inv delta failed");
  Fr num;  // fgamma - delta
  if (ketvo::mod_sub(&num, fgamma, delta) != 0) return fail("num failed");
  Fr exp;  // c1·num, then the whole numerator
  if (ketvo::mod_mul(&exp, c1, num) != 0) return fail("t1 failed");
  Fr t2;  // d·c2·gamma
  if (ketvo::mod_mul(&t2, d, c2) != 0 || ketvo::mod_mul(&t2, t2, gamma) != 0) {
    return fail("t2 failed");
  }
  if (ketvo::mod_add(&exp, exp, t2) != 0) return fail("exp failed");
  Fr secret;
  if (ketvo::mod_mul(&secret, exp, inverse) != 0) return fail("secret failed");

  if (ketvo::bn_to_32(secret, std::span<std::uint8_t, kFrBytes>(out_secret, kFrBytes)) != 0) {
    return fail("serialize secret failed");
  }
  *out_secret_len = KETVO_IBBE_SECRET_LEN;
  return 0;
}
