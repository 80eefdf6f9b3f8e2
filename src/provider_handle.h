// SPDX-License-Identifier: Apache-2.0
// The record behind the opaque ketvo_ibbe_provider handle. It is written only
// while it is created; afterwards every operation only reads it, which is what
// lets any number of threads share one handle without a lock.
#pragma once

#include <cstdint>

#include "montgomery_field.h"
#include "ownership.h"

struct ketvo_ibbe_provider {
  ketvo::Bn modulus;  // r
  ketvo::Bn gamma;    // the master exponent, in [1, r)
  std::uint32_t max_labels;
  ketvo::Montgomery montgomery;  // for r, made with the modulus
  ketvo::MontBn gamma_mont;      // gamma in Montgomery form
};
