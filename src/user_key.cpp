// SPDX-License-Identifier: Apache-2.0
// User key extraction: x = H(label), d = 1 / (gamma + x).
//
// Every value is an Fr on the stack, so a call takes nothing from the heap.
#include "error_text.h"
#include "ketvo_ibbe_provider.h"
#include "label_expansion.h"
#include "messages.h"
#include "output_buffer.h"
#include "provider_handle.h"
#include "scalar_field.h"

extern "C" int32_t ketvo_ibbe_provider_extract_user_key(const ketvo_ibbe_provider* provider,
                                                        const uint8_t* label, size_t label_len,
                                                        uint8_t* out_key,
                                                        size_t* out_key_len) noexcept {
  using ketvo::fail;
  namespace messages = ketvo::messages;
  if (label == nullptr || out_key_len == nullptr || provider == nullptr) {
    return fail(messages::kInvalidArgs);
  }
  if (const int32_t s = ketvo::settle_output_size(out_key, out_key_len, KETVO_IBBE_USER_KEY_LEN);
      s != ketvo::kContinue) {
    return s;
  }
  // x is public (anyone can hash the label): no wipe.
  ketvo::Fr x;
  ketvo::identity_hash({label, label_len}, &x);
  ketvo::Fr sum;
  ketvo::mod_add(&sum, provider->gamma, x);
  // The inversion fails exactly when gamma + x is 0.
  ketvo::Fr d;
  if (ketvo::mod_inverse(&d, sum) != 0) return fail(messages::kGammaPlusXZero);

  const std::span<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> key(out_key, KETVO_IBBE_USER_KEY_LEN);
  ketvo::bn_to_32(x, key.first<ketvo::kFrBytes>());
  ketvo::bn_to_32(d, key.last<ketvo::kFrBytes>());
  *out_key_len = KETVO_IBBE_USER_KEY_LEN;
  return 0;
}
