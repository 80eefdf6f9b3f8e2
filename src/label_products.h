// SPDX-License-Identifier: Apache-2.0
// The products over the labels of a context that encapsulation and
// decapsulation take, in one place: prod (gamma + H(L)) for both, and
// prod H(L) for decapsulation, over every label but the one left out.
#pragma once

#include <cstddef>

#include "expansion.h"
#include "labels_blob.h"
#include "scalar_field.h"

namespace ketvo {

// Which products a caller needs: encapsulation the one with gamma,
// decapsulation both.
enum class LabelProductSet { kWithGamma, kWithGammaAndHashes };

struct LabelProducts {
  Fr with_gamma;             // prod (gamma + H(L))
  Fr hashes;                 // prod H(L); 1 unless asked for
  std::size_t left_out = 0;  // labels with the bytes of the one left out
};

// label_products sets |*out| to the products |which| over the labels of
// |labels| other than those with the bytes of |leave_out| (none when it is
// empty), and to how many those were. An empty product is 1.
//
// The loop works over R^2 (scalar_field.h): every factor is H(L) / R^2 or
// (gamma + H(L)) / R^2, and each product is multiplied by R^2n once at the
// end, n being the labels taken, which only this function counts.
void label_products(const Fr& gamma, const LabelViews& labels, ByteView leave_out,
                    LabelProductSet which, LabelProducts* out) noexcept;

}  // namespace ketvo
