// SPDX-License-Identifier: Apache-2.0
// Decapsulation as one member (the pivot) of a context:
//   delta  = prod H(L),          fgamma = prod (gamma + H(L))   over L != pivot
//   secret = (c1 * (fgamma - delta) / gamma + d * c2) / delta
//          = (c1 * (fgamma - delta) + d * c2 * gamma) / (gamma * delta)
// which is k when the key, header and blob belong together. The second form
// needs one inversion instead of two.
#include <cstring>

#include "error_queue_guard.h"
#include "error_text.h"
#include "field_limbs.h"
#include "hash_to_field.h"
#include "ketvo_ibbe_provider.h"
#include "label_expansion.h"
#include "labels_blob.h"
#include "montgomery_field.h"
#include "mpn_inverse.h"
#include "output_buffer.h"
#include "ownership.h"
#include "provider_handle.h"
#include "scalar_field.h"

namespace {

using ketvo::kFrBytes;
using ketvo::MontBn;

using Half = std::span<const std::uint8_t, kFrBytes>;

Half first_half(const std::uint8_t* bytes) noexcept { return Half(bytes, kFrBytes); }
Half second_half(const std::uint8_t* bytes) noexcept { return Half(bytes + kFrBytes, kFrBytes); }

// The numbers one call works with in Montgomery form, all made before the
// first is used. The two products and the hashes stay in the form through
// the loop; the tail reuses h, s and next once the loop is done with them.
struct Working {
  ketvo::BnCtx ctx{BN_CTX_new()};
  MontBn delta = MontBn::make();
  MontBn fgamma = MontBn::make();
  MontBn next = MontBn::make();
  MontBn h = MontBn::make();
  MontBn s = MontBn::make();
  bool made() const noexcept {
    return ctx && delta.made() && fgamma.made() && next.made() && h.made() && s.made();
  }
};

// The pivot's hash in the encoding the key holds x in.
std::int32_t encoded_pivot_hash(const std::uint8_t* label, std::size_t label_len, const BIGNUM* r,
                                std::span<std::uint8_t, kFrBytes> out) noexcept {
  ketvo::Limbs r_limbs, pivot_hash;
  if (ketvo::limbs_from_bn(r, &r_limbs) != 0) return -1;
  if (ketvo::hash_to_fr_limbs(label, label_len, ketvo::kIdentityTag, r_limbs, &pivot_hash) != 0) {
    return -1;
  }
  ketvo::limbs_to_32(pivot_hash, out);
  return 0;
}

// A label is the pivot exactly when its bytes are, so the pivot itself is
// never hashed again: its factors are the ones left out.
bool is_pivot(const std::uint8_t* label, std::size_t label_len, const std::uint8_t* pivot,
              std::size_t pivot_len) noexcept {
  return label_len == pivot_len && std::memcmp(label, pivot, pivot_len) == 0;
}

// Reads 32 bytes of caller input into a temporary of |ctx| as their residue
// modulo r. Returns null on failure.
BIGNUM* residue_of(Half bytes, const BIGNUM* r, BN_CTX* ctx) noexcept {
  BIGNUM* value = BN_CTX_get(ctx);
  if (value == nullptr) return nullptr;
  if (BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), value) == nullptr) return nullptr;
  return ketvo::reduce_few(value, r) == 0 ? value : nullptr;
}

}  // namespace

extern "C" int32_t ketvo_ibbe_provider_decapsulate_label(
    const ketvo_ibbe_provider* provider, const uint8_t* label, size_t label_len,
    const uint8_t* user_key, size_t user_key_len, const uint8_t* context, size_t context_len,
    const uint8_t* header, size_t header_len, uint8_t* out_secret,
    size_t* out_secret_len) noexcept {
  const ketvo::ErrorQueueGuard queue_guard;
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

  const BIGNUM* r = provider->modulus.get();
  const ketvo::Montgomery& field = provider->montgomery;
  Working w;
  if (!w.made()) return fail("alloc fail");
  BN_CTX* ctx = w.ctx.get();
  if (ketvo::montgomery_one(w.delta, field, ctx) != 0 ||
      ketvo::montgomery_one(w.fgamma, field, ctx) != 0) {
    return fail("alloc fail");
  }

  std::uint8_t pivot_hash[kFrBytes];
  if (encoded_pivot_hash(label, label_len, r, pivot_hash) != 0) return fail("pivot hash failed");
  // x is compared exactly as read, so an unreduced x never matches.
  if (std::memcmp(pivot_hash, user_key, kFrBytes) != 0) return fail("pivot/user_key mismatch");

  std::size_t matches = 0;
  ketvo::LabelUniforms identities(ketvo::kIdentityTag, labels, {label, label_len});
  for (std::size_t i = 0; i < labels.count; ++i) {
    if (is_pivot(labels.ptrs[i], labels.lens[i], label, label_len)) {
      ++matches;
      continue;
    }
    const ketvo::Uniform* uniform = identities.uniform(i);
    if (uniform == nullptr || ketvo::reduce_uniform_to_montgomery(w.h, *uniform, field, ctx) != 0) {
      return fail("label hash failed");
    }
    if (ketvo::mont_mul(w.next, w.delta, w.h, field, ctx) != 0) return fail("delta mul failed");
    std::swap(w.delta, w.next);
    if (ketvo::mont_add(w.s, provider->gamma_mont, w.h, field) != 0) {
      return fail("gamma+y failed");
    }
    if (ketvo::mont_mul(w.next, w.fgamma, w.s, field, ctx) != 0) {
      return fail("fgamma mul failed");
    }
    std::swap(w.fgamma, w.next);
  }
  if (matches != 1) return fail("pivot not authorized in context");
  if (ketvo::mont_is_zero(w.delta)) return fail("delta zero");

  // The tail runs once per call, on Montgomery products only: a product of a
  // factor in the form and a plain one comes out plain, so each term costs
  // one product and no division. The plain numbers are temporaries of ctx,
  // taken as each step needs them; d, c1 and c2 are caller input of up to
  // 256 bits, of which only the residues matter.
  const ketvo::CtxFrame frame(ctx);
  const BIGNUM* gamma = provider->gamma.get();
  BIGNUM* gamma_delta = BN_CTX_get(ctx);
  if (gamma_delta == nullptr ||
      ketvo::mul_out_of_form(gamma_delta, w.delta, gamma, field, ctx) != 0) {
    return fail("inv gamma failed");
  }
  BIGNUM* inverse = BN_CTX_get(ctx);
  if (inverse == nullptr || ketvo::mpn_mod_inverse(inverse, gamma_delta, r) != 0) {
    return fail("inv delta failed");
  }
  MontBn& num = w.s;  // fgamma - delta
  if (ketvo::mont_sub(num, w.fgamma, w.delta, field) != 0) return fail("num failed");
  BIGNUM* c1 = residue_of(first_half(header), r, ctx);
  BIGNUM* exp = BN_CTX_get(ctx);  // c1 * num, then the whole numerator
  if (c1 == nullptr || exp == nullptr || ketvo::mul_out_of_form(exp, num, c1, field, ctx) != 0) {
    return fail("t1 failed");
  }
  // d * c2 * gamma as (d * gamma) * c2: gamma's form takes d out of it, and
  // c2's form takes the product out again.
  BIGNUM* d = residue_of(second_half(user_key), r, ctx);
  BIGNUM* c2 = residue_of(second_half(header), r, ctx);
  BIGNUM* d_gamma = BN_CTX_get(ctx);
  BIGNUM* t2 = BN_CTX_get(ctx);
  MontBn& c2_form = w.h;
  if (d == nullptr || c2 == nullptr || d_gamma == nullptr || t2 == nullptr ||
      ketvo::mul_out_of_form(d_gamma, provider->gamma_mont, d, field, ctx) != 0 ||
      ketvo::to_montgomery(c2_form, c2, field, ctx) != 0 ||
      ketvo::mul_out_of_form(t2, c2_form, d_gamma, field, ctx) != 0) {
    return fail("t2 failed");
  }
  if (BN_mod_add_quick(exp, exp, t2, r) != 1) return fail("exp failed");
  MontBn& inverse_form = w.next;
  BIGNUM* secret = BN_CTX_get(ctx);
  if (secret == nullptr || ketvo::to_montgomery(inverse_form, inverse, field, ctx) != 0 ||
      ketvo::mul_out_of_form(secret, inverse_form, exp, field, ctx) != 0) {
    return fail("secret failed");
  }

  if (ketvo::bn_to_32(secret, std::span<std::uint8_t, kFrBytes>(out_secret, kFrBytes)) != 0) {
    return fail("serialize secret failed");
  }
  *out_secret_len = KETVO_IBBE_SECRET_LEN;
  return 0;
}
