// Owners for OpenSSL handles and the library's own heap blocks, so that every
// path out of a function releases what it created without a clean-up chain.
#pragma once

#include <openssl/bn.h>

#include <memory>

#include "heap.h"

namespace ketvo {

struct BnFree {
  void operator()(BIGNUM* p) const noexcept { BN_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
};
struct BnMontFree {
  void operator()(BN_MONT_CTX* p) const noexcept { BN_MONT_CTX_free(p); }
};
struct HeapFree {
  void operator()(void* p) const noexcept { heap_free(p); }
};

using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using BnMont = std::unique_ptr<BN_MONT_CTX, BnMontFree>;
template <typename T>
using HeapArray = std::unique_ptr<T[], HeapFree>;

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
