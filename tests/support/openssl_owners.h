// SPDX-License-Identifier: Apache-2.0
// Owners of the OpenSSL big numbers and contexts that the tests' independent
// arithmetic works with, so that every path of a test frees them.
#pragma once

#include <openssl/bn.h>

#include <memory>

namespace ketvo_test {

struct BnFree {
  void operator()(BIGNUM* p) const noexcept { BN_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct BnCtxFree {
  void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

}  // namespace ketvo_test
