// Decapsulation as one member (the pivot) of a context:
//   delta  = prod H(L),          fgamma = prod (gamma + H(L))   over L != pivot
//   secret = (c1 * (fgamma - delta) / gamma + d * c2) / delta
// which is k when the key, header and blob belong together.
#include <cstring>

#include "error_text.h"
#include "hash_to_field.h"
#include "ketvo_ibbe_provider.h"
#include "labels_blob.h"
#include "output_buffer.h"
#include "provider_handle.h"
#include "scalar_field.h"

namespace {

using ketvo::Bn;
using ketvo::kFrBytes;

using Half = std::span<const std::uint8_t, kFrBytes>;

Half first_half(const std::uint8_t* bytes) noexcept { return Half(bytes, kFrBytes); }
Half second_half(const std::uint8_t* bytes) noexcept { return Half(bytes + kFrBytes, kFrBytes); }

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
  std::size_t count = 0;
  ketvo::HeapArray<const std::uint8_t*> label_ptrs;
  ketvo::HeapArray<std::size_t> label_lens;
  if (ketvo::parse_labels_blob(context, context_len, &count, &label_ptrs, &label_lens) != 0) {
    return -1;
  }

  Bn x = ketvo::bn_from_32(first_half(user_key));
  Bn d = ketvo::bn_from_32(second_half(user_key));
  Bn c1 = ketvo::bn_from_32(first_half(header));
  Bn c2 = ketvo::bn_from_32(second_half(header));
  Bn delta(BN_new());
  Bn fgamma(BN_new());
  if (!x || !d || !c1 || !c2 || !delta || !fgamma) return fail("alloc fail");
  if (BN_set_word(delta.get(), 1) != 1 || BN_set_word(fgamma.get(), 1) != 1) {
    return fail("alloc fail");
  }

  const BIGNUM* r = provider->modulus;
  const BIGNUM* gamma = provider->gamma;
  Bn pivot_hash;
  if (ketvo::hash_to_fr(label, label_len, ketvo::kIdentityTag, r, &pivot_hash) != 0) {
    return fail("pivot hash failed");
  }
  // x is compared exactly as read, so an unreduced x never matches.
  if (BN_cmp(pivot_hash.get(), x.get()) != 0) return fail("pivot/user_key mismatch");

  std::size_t matches = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Bn h;
    if (ketvo::hash_to_fr(label_ptrs[i], label_lens[i], ketvo::kIdentityTag, r, &h) != 0) {
      return fail("label hash failed");
    }
    if (BN_cmp(h.get(), pivot_hash.get()) == 0 && label_lens[i] == label_len &&
        std::memcmp(label_ptrs[i], label, label_len) == 0) {
      ++matches;
      continue;
    }
    Bn next_delta;
    if (ketvo::mod_mul(&next_delta, delta.get(), h.get(), r) != 0) {
      return fail("delta mul failed");
    }
    Bn s;
    if (ketvo::mod_add(&s, gamma, h.get(), r) != 0) return fail("gamma+y failed");
    Bn next_fgamma;
    if (ketvo::mod_mul(&next_fgamma, fgamma.get(), s.get(), r) != 0) {
      return fail("fgamma mul failed");
    }
    delta = std::move(next_delta);
    fgamma = std::move(next_fgamma);
  }
  if (matches != 1) return fail("pivot not authorized in context");
  if (BN_is_zero(delta.get())) return fail("delta zero");

  Bn gamma_inv;
  if (ketvo::mod_inverse(&gamma_inv, gamma, r) != 0) return fail("inv gamma failed");
  Bn num;
  if (ketvo::mod_sub(&num, fgamma.get(), delta.get(), r) != 0) return fail("num failed");
  Bn p_gamma;
  if (ketvo::mod_mul(&p_gamma, num.get(), gamma_inv.get(), r) != 0) {
    return fail("p_gamma failed");
  }
  Bn t1;
  if (ketvo::mod_mul(&t1, c1.get(), p_gamma.get(), r) != 0) return fail("t1 failed");
  Bn t2;
  if (ketvo::mod_mul(&t2, d.get(), c2.get(), r) != 0) return fail("t2 failed");
  Bn exp;
  if (ketvo::mod_add(&exp, t1.get(), t2.get(), r) != 0) return fail("exp failed");
  Bn delta_inv;
  if (ketvo::mod_inverse(&delta_inv, delta.get(), r) != 0) return fail("inv delta failed");
  Bn secret;
  if (ketvo::mod_mul(&secret, exp.get(), delta_inv.get(), r) != 0) return fail("secret failed");

  if (ketvo::bn_to_32(secret.get(), std::span<std::uint8_t, kFrBytes>(out_secret, kFrBytes)) != 0) {
    return fail("serialize secret failed");
  }
  *out_secret_len = KETVO_IBBE_SECRET_LEN;
  return 0;
}
