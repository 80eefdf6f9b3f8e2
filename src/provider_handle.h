// SPDX-License-Identifier: Apache-2.0
// The record behind the opaque ketvo_ibbe_provider handle. It is written only
// while it is created; afterwards every operation only reads it, which is what
// lets any number of threads share one handle without a lock.
//
// The modulus r is a compile-time constant of the field (scalar_field.h), the
// same for every handle, so the record holds only what a master seed decides.
#pragma once

#include <cstdint>

#include "scalar_field.h"

struct ketvo_ibbe_provider {
  ketvo::Fr gamma;  // the master exponent, in [1, r); wiped with the record
  std::uint32_t max_labels;
};
