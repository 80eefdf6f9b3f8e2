// Encapsulation: k from the context digest and the seed; header
// c1 = -k * gamma, c2 = k * prod(gamma + H(L)); secret k.
#include <cstring>
#include <limits>

#include "context_digest.h"
#include "error_text.h"
#include "hash_to_field.h"
#include "ketvo_ibbe_provider.h"
#include "labels_blob.h"
#include "output_buffer.h"
#include "provider_handle.h"
#include "scalar_field.h"

namespace {

using ketvo::Bn;

// new_one returns a new number holding 1, or null.
Bn new_one() noexcept {
  Bn one(BN_new());
  if (!one || BN_set_word(one.get(), 1) != 1) return nullptr;
  return one;
}

}  // namespace

extern "C" int32_t ketvo_ibbe_provider_encapsulate_seeded(
    const ketvo_ibbe_provider* provider, const uint8_t* context, size_t context_len,
    const uint8_t* seed, size_t seed_len, uint8_t* out_header, size_t* out_header_len,
    uint8_t* out_secret, size_t* out_secret_len) noexcept {
  using ketvo::fail;
  using ketvo::kDigestBytes;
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
  std::size_t count = 0;
  ketvo::HeapArray<const std::uint8_t*> label_ptrs;
  ketvo::HeapArray<std::size_t> label_lens;
  if (ketvo::parse_labels_blob(context, context_len, &count, &label_ptrs, &label_lens) != 0) {
    return -1;
  }
  std::uint8_t digest[kDigestBytes];
  if (ketvo::compute_context_digest(context, context_len, digest) != 0) {
    return fail("digest failed");
  }
  // digest || seed. A seed length within 32 of SIZE_MAX would wrap the sum
  // into a tiny buffer, so such a length is refused as unallocatable.
  if (seed_len > std::numeric_limits<std::size_t>::max() - kDigestBytes) {
    return fail("alloc fail");
  }
  const std::size_t input_len = seed_len + kDigestBytes;
  ketvo::HeapArray<std::uint8_t> input(static_cast<std::uint8_t*>(ketvo::heap_malloc(input_len)));
  if (!input) return fail("alloc fail");
  std::memcpy(input.get(), digest, kDigestBytes);
  if (seed_len != 0) std::memcpy(input.get() + kDigestBytes, seed, seed_len);

  Bn p_gamma = new_one();
  if (!p_gamma) return fail("alloc fail");
  ketvo::BnCtx ctx(BN_CTX_new());
  if (!ctx) return fail("alloc fail");

  const BIGNUM* r = provider->modulus;
  const BIGNUM* gamma = provider->gamma;
  Bn k;
  if (ketvo::hash_to_fr(input.get(), input_len, ketvo::kEncapTag, r, &k) != 0) {
    return fail("hash_to_fr encap failed");
  }
  // k = 0 would make the secret and both header halves zero.
  if (BN_is_zero(k.get()) && BN_set_word(k.get(), 1) != 1) return fail("hash_to_fr encap failed");

  for (std::size_t i = 0; i < count; ++i) {
    Bn h;
    if (ketvo::hash_to_fr(label_ptrs[i], label_lens[i], ketvo::kIdentityTag, r, &h) != 0) {
      return fail("hash label failed");
    }
    Bn s;
    if (ketvo::mod_add(&s, gamma, h.get(), r) != 0) return fail("gamma+x failed");
    Bn next;
    if (ketvo::mod_mul(&next, p_gamma.get(), s.get(), r) != 0) return fail("mul p_gamma failed");
    p_gamma = std::move(next);
  }

  Bn c1;
  if (ketvo::mod_mul(&c1, k.get(), gamma, r) != 0) return fail("mul c1 failed");
  if (ketvo::mod_neg(c1.get(), r, ctx.get()) != 0) return fail("neg c1 failed");
  Bn c2;
  if (ketvo::mod_mul(&c2, k.get(), p_gamma.get(), r) != 0) return fail("mul c2 failed");

  const std::span<std::uint8_t, KETVO_IBBE_HEADER_LEN> header(out_header, KETVO_IBBE_HEADER_LEN);
  const std::span<std::uint8_t, KETVO_IBBE_SECRET_LEN> secret(out_secret, KETVO_IBBE_SECRET_LEN);
  if (ketvo::bn_to_32(c1.get(), header.first<ketvo::kFrBytes>()) != 0) {
    return fail("serialize failed");
  }
  if (ketvo::bn_to_32(c2.get(), header.last<ketvo::kFrBytes>()) != 0) {
    return fail("serialize failed");
  }
  if (ketvo::bn_to_32(k.get(), secret) != 0) return fail("serialize failed");
  *out_header_len = KETVO_IBBE_HEADER_LEN;
  *out_secret_len = KETVO_IBBE_SECRET_LEN;
  return 0;
}
