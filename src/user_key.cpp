// User key extraction: x = H(label), d = 1 / (gamma + x).
#include "error_queue_guard.h"
#include "error_text.h"
#include "hash_to_field.h"
#include "ketvo_ibbe_provider.h"
#include "output_buffer.h"
#include "provider_handle.h"
#include "scalar_field.h"

extern "C" int32_t ketvo_ibbe_provider_extract_user_key(const ketvo_ibbe_provider* provider,
                                                        const uint8_t* label, size_t label_len,
                                                        uint8_t* out_key,
                                                        size_t* out_key_len) noexcept {
  const ketvo::ErrorQueueGuard queue_guard;
  using ketvo::Bn;
  using ketvo::fail;
  if (label == nullptr || out_key_len == nullptr || provider == nullptr) {
    return fail("invalid args");
  }
  if (const int32_t s = ketvo::settle_output_size(out_key, out_key_len, KETVO_IBBE_USER_KEY_LEN);
      s != ketvo::kContinue) {
    return s;
  }
  const BIGNUM* r = provider->modulus.get();
  // One scratch context serves every step; without it the label cannot be
  // hashed, which is the first step that needs it.
  ketvo::BnCtx ctx(BN_CTX_new());
  if (!ctx) return fail("hash_to_fr failed");
  Bn x;
  if (ketvo::hash_to_fr(label, label_len, ketvo::kIdentityTag, r, ctx.get(), &x) != 0) {
    return fail("hash_to_fr failed");
  }
  Bn sum;
  if (ketvo::mod_add(&sum, provider->gamma.get(), x.get(), r, ctx.get()) != 0) {
    return fail("mod_add failed");
  }
  if (BN_is_zero(sum.get())) return fail("gamma + x = 0");
  Bn d;
  if (ketvo::mod_inverse(&d, sum.get(), r, ctx.get()) != 0) return fail("inverse failed");

  const std::span<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> key(out_key, KETVO_IBBE_USER_KEY_LEN);
  if (ketvo::bn_to_32(x.get(), key.first<ketvo::kFrBytes>()) != 0) {
    return fail("serialization failed");
  }
  if (ketvo::bn_to_32(d.get(), key.last<ketvo::kFrBytes>()) != 0) {
    return fail("serialization failed");
  }
  *out_key_len = KETVO_IBBE_USER_KEY_LEN;
  return 0;
}
