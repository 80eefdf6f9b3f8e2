// SPDX-License-Identifier: Apache-2.0
// Owners for OpenSSL handles and the library's own heap blocks, so that every
// path out of a function releases what it created without a clean-up chain,
// and wipes what held a secret without a line at each exit.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstddef>
#include <memory>

#include "heap.h"

namespace ketvo {

// Every number is wiped when it is freed. Most of the library's numbers hold
// or derive from gamma, k or a user key (the handle's gamma in both forms,
// every product and sum of a call), and the few that do not (the modulus, a
// label's hash) are not worth telling apart: each number is freed once per
// call, so wiping costs a few words of writes per call, not per label.
struct BnFree {
  void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
};
// BN_CTX_free wipes the temporaries of its pool as it frees them.
struct BnCtxFree {
  void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
};
struct BnMontFree {
  void operator()(BN_MONT_CTX* p) const noexcept { BN_MONT_CTX_free(p); }
};
struct HeapFree {
  void operator()(void* p) const noexcept { heap_free(p); }
};
// Wipes the |size| bytes of a heap block before it goes back.
struct HeapClearFree {
  std::size_t size = 0;
  void operator()(void* p) const noexcept {
    OPENSSL_cleanse(p, size);
    heap_free(p);
  }
};

using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using BnMont = std::unique_ptr<BN_MONT_CTX, BnMontFree>;
template <typename T>
using HeapArray = std::unique_ptr<T[], HeapFree>;
// A heap array that holds secret bytes, wiped when it is freed.
template <typename T>
using SecretHeapArray = std::unique_ptr<T[], HeapClearFree>;

// CtxFrame scopes temporaries taken with BN_CTX_get: they return to |ctx|'s
// pool when the frame ends, so a loop that opens a frame per pass allocates
// only on its first pass.
class CtxFrame {
 public:
  explicit CtxFrame(BN_CTX* ctx) noexcept : ctx_(ctx) { BN_CTX_start(ctx_); }
  ~CtxFrame() { BN_CTX_end(ctx_); }
  CtxFrame(const CtxFrame&) = delete;
  CtxFrame& operator=(const CtxFrame&) = delete;

 private:
  BN_CTX* ctx_;
};

}  // namespace ketvo
