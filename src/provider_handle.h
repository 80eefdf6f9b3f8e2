// The record behind the opaque ketvo_ibbe_provider handle. It is written only
// while it is created; afterwards every operation only reads it, which is what
// lets any number of threads share one handle without a lock.
#pragma once

#include <openssl/bn.h>

#include <cstdint>

struct ketvo_ibbe_provider {
  BIGNUM* modulus;  // r, owned
  BIGNUM* gamma;    // the master exponent, in [1, r), owned
  std::uint32_t max_labels;
};
