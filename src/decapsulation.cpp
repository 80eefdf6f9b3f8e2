// Decapsulation as one member (the pivot) of a context:
//   delta  = prod H(L),          fgamma = prod (gamma + H(L))   over L != pivot
//   secret = (c1 * (fgamma - delta) / gamma + d * c2) / delta
//          = (c1 * (fgamma - delta) + d * c2 * gamma) / (gamma * delta)
// which is k when the key, header and blob belong together. The second form
// needs one inversion instead of two.
#include <cstring>

#include "error_queue_guard.h"
#include "error_text.h"
#include "hash_to_field.h"
#include "ketvo_ibbe_provider.h"
#include "labels_blob.h"
#include "montgomery_field.h"
#include "output_buffer.h"
#include "provider_handle.h"
#include "scalar_field.h"

namespace {

using ketvo::Bn;
using ketvo::kFrBytes;

using Half = std::span<const std::uint8_t, kFrBytes>;

Half first_half(const std::uint8_t* bytes) noexcept { return Half(bytes, kFrBytes); }
Half second_half(const std::uint8_t* bytes) noexcept { return Half(bytes + kFrBytes, kFrBytes); }

// The numbers one call works with, all made before the first is used. The
// two products and the hashes stay in Montgomery form through the loop.
struct Working {
  ketvo::BnCtx ctx{BN_CTX_new()};
  ketvo::MontBn delta = ketvo::MontBn::make();
  ketvo::MontBn fgamma = ketvo::MontBn::make();
  ketvo::MontBn next = ketvo::MontBn::make();
  ketvo::MontBn h = ketvo::MontBn::make();
  ketvo::MontBn s = ketvo::MontBn::make();
  ketvo::MontBn pivot_mont = ketvo::MontBn::make();
  bool made() const noexcept {
    return ctx && delta.made() && fgamma.made() && next.made() && h.made() && s.made() &&
           pivot_mont.made();
  }
};

bool is_pivot(const Working& w, const std::uint8_t* label, std::size_t label_len,
              const std::uint8_t* pivot, std::size_t pivot_len) noexcept {
  return ketvo::mont_equal(w.h, w.pivot_mont) && label_len == pivot_len &&
         std::memcmp(label, pivot, pivot_len) == 0;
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
  Bn x = ketvo::bn_from_32(first_half(user_key));
  Bn d = ketvo::bn_from_32(second_half(user_key));
  Bn c1 = ketvo::bn_from_32(first_half(header));
  Bn c2 = ketvo::bn_from_32(second_half(header));
  Working w;
  if (!x || !d || !c1 || !c2 || !w.made()) return fail("alloc fail");
  BN_CTX* ctx = w.ctx.get();
  if (ketvo::montgomery_one(w.delta, field, ctx) != 0 ||
      ketvo::montgomery_one(w.fgamma, field, ctx) != 0) {
    return fail("alloc fail");
  }

  Bn pivot_hash;
  if (ketvo::hash_to_fr(label, label_len, ketvo::kIdentityTag, r, ctx, &pivot_hash) != 0) {
    return fail("pivot hash failed");
  }
  // x is compared exactly as read, so an unreduced x never matches.
  if (BN_cmp(pivot_hash.get(), x.get()) != 0) return fail("pivot/user_key mismatch");
  if (ketvo::to_montgomery(w.pivot_mont, pivot_hash.get(), field, ctx) != 0) {
    return fail("pivot hash failed");
  }

  std::size_t matches = 0;
  for (std::size_t i = 0; i < labels.count; ++i) {
    if (ketvo::hash_to_fr_montgomery(w.h, labels.ptrs[i], labels.lens[i], ketvo::kIdentityTag,
                                     field, ctx) != 0) {
      return fail("label hash failed");
    }
    if (is_pivot(w, labels.ptrs[i], labels.lens[i], label, label_len)) {
      ++matches;
      continue;
    }
    if (ketvo::mont_mul(w.next, w.delta, w.h, field, ctx) != 0) {
      return fail("delta mul failed");
    }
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

  // The tail runs once per call. delta and fgamma are in Montgomery form, so
  // a product with one of them and a plain factor comes out plain. d, c1 and
  // c2 are caller input of up to 256 bits; only their residues matter.
  const BIGNUM* gamma = provider->gamma.get();
  Bn gamma_delta(BN_new());
  if (!gamma_delta || ketvo::mul_out_of_form(gamma_delta.get(), w.delta, gamma, field, ctx) != 0) {
    return fail("inv gamma failed");
  }
  Bn inverse;
  if (ketvo::mod_inverse(&inverse, gamma_delta.get(), r, ctx) != 0) {
    return fail("inv delta failed");
  }
  ketvo::MontBn num = ketvo::MontBn::make();
  if (!num.made() || ketvo::mont_sub(num, w.fgamma, w.delta, field) != 0) {
    return fail("num failed");
  }
  Bn c1_residue(BN_new());
  Bn t1(BN_new());
  if (!c1_residue || !t1 || BN_nnmod(c1_residue.get(), c1.get(), r, ctx) != 1 ||
      ketvo::mul_out_of_form(t1.get(), num, c1_residue.get(), field, ctx) != 0) {
    return fail("t1 failed");
  }
  Bn t2;
  if (ketvo::mod_mul(&t2, d.get(), c2.get(), r, ctx) != 0) return fail("t2 failed");
  Bn t2_gamma;
  if (ketvo::mod_mul(&t2_gamma, t2.get(), gamma, r, ctx) != 0) return fail("t2 failed");
  Bn exp;
  if (ketvo::mod_add(&exp, t1.get(), t2_gamma.get(), r, ctx) != 0) return fail("exp failed");
  Bn secret;
  if (ketvo::mod_mul(&secret, exp.get(), inverse.get(), r, ctx) != 0) {
    return fail("secret failed");
  }

  if (ketvo::bn_to_32(secret.get(), std::span<std::uint8_t, kFrBytes>(out_secret, kFrBytes)) != 0) {
    return fail("serialize secret failed");
  }
  *out_secret_len = KETVO_IBBE_SECRET_LEN;
  return 0;
}
