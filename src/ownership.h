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
struct HeapFree {
  void operator()(void* p) const noexcept { heap_free(p); }
};

using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
template <typename T>
using HeapArray = std::unique_ptr<T[], HeapFree>;

}  // namespace ketvo
