// SPDX-License-Identifier: Apache-2.0
#include "label_products.h"

#include "label_expansion.h"

namespace ketvo {
namespace {

// The loop itself, with the product of the hashes compiled in or out, so
// that encapsulation pays nothing for decapsulation's second product. The
// products' factors and running values are made once for the whole loop, so
// that each is wiped once per call.
template <bool kHashes>
void multiply_labels(const Fr& gamma, const LabelViews& labels, ByteView leave_out,
                     LabelProducts* out) noexcept {
  Fr gamma_over_r2;
  mod_div_r_squared(&gamma_over_r2, gamma);
  Fr with_gamma = Fr::one();
  Fr hashes = Fr::one();
  Fr h;  // H(L) / R^2 of the current label
  Fr s;  // (gamma + H(L)) / R^2
  LabelHashes walk(list_of(labels), leave_out);
  while (walk.next(&h)) {
    if constexpr (kHashes) mod_mul(&hashes, hashes, h);
    mod_add(&s, gamma_over_r2, h);
    mod_mul(&with_gamma, with_gamma, s);
  }
  mod_mul_r_squared_power(&with_gamma, walk.hashed());
  if constexpr (kHashes) mod_mul_r_squared_power(&hashes, walk.hashed());
  out->with_gamma = with_gamma;
  out->hashes = hashes;
  out->left_out = walk.left_out();
}

}  // namespace

void label_products(const Fr& gamma, const LabelViews& labels, ByteView leave_out,
                    LabelProductSet which, LabelProducts* out) noexcept {
  if (which == LabelProductSet::kWithGammaAndHashes) {
    multiply_labels<true>(gamma, labels, leave_out, out);
  } else {
    multiply_labels<false>(gamma, labels, leave_out, out);
  }
}

}  // namespace ketvo
