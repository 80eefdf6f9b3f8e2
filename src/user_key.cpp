// SPDX-License-Identifier: Apache-2.0
// User key extraction: x = H(label), d = 1 / (gamma + x).
//
// Every step works on limbs on the stack (field_limbs.h), so a call makes no
// big number and takes nothing from the heap.
#include "error_queue_guard.h"
#include "error_text.h"
#include "field_limbs.h"
#include "hash_to_field.h"
#include "ketvo_ibbe_provider.h"
#include "mpn_inverse.h"
#include "output_buffer.h"
#include "provider_handle.h"
#include "scalar_field.h"

extern "C" int32_t ketvo_ibbe_provider_extract_user_key(const ketvo_ibbe_provider* provider,
                                                        const uint8_t* label, size_t label_len,
                                                        uint8_t* out_key,
                                                        size_t* out_key_len) noexcept {
  const ketvo::ErrorQueueGuard queue_guard;
  using ketvo::fail;
  if (label == nullptr || out_key_len == nullptr || provider == nullptr) {
    return fail("invalid args");
  }
  if (const int32_t s = ketvo::settle_output_size(out_key, out_key_len, KETVO_IBBE_USER_KEY_LEN);
      s != ketvo::kContinue) {
    return s;
  }
  ketvo::Limbs r, x;
  if (ketvo::limbs_from_bn(provider->modulus.get(), &r) != 0 ||
      ketvo::hash_to_fr_limbs(label, label_len, ketvo::kIdentityTag, r, &x) != 0) {
    return fail("hash_to_fr failed");
  }
  ketvo::Limbs gamma, sum;
  if (ketvo::limbs_from_bn(provider->gamma.get(), &gamma) != 0) return fail("mod_add failed");
  ketvo::add_mod_limbs(gamma, x, r, &sum);
  if (ketvo::limbs_are_zero(sum)) return fail("gamma + x = 0");
  ketvo::Limbs d;
  if (ketvo::limbs_mod_inverse(sum, r, &d) != 0) return fail("inverse failed");

  const std::span<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> key(out_key, KETVO_IBBE_USER_KEY_LEN);
  ketvo::limbs_to_32(x, key.first<ketvo::kFrBytes>());
  ketvo::limbs_to_32(d, key.last<ketvo::kFrBytes>());
  *out_key_len = KETVO_IBBE_USER_KEY_LEN;
  return 0;
}
