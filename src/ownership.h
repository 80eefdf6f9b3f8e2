// SPDX-License-Identifier: Apache-2.0
// Owners for the library's own heap blocks, so that every path out of a
// function releases what it created without a clean-up chain, and wipes what
// held a secret without a line at each exit.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>

#include "heap.h"

namespace ketvo {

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

template <typename T>
using HeapArray = std::unique_ptr<T[], HeapFree>;
// A heap array that holds secret bytes, wiped when it is freed.
template <typename T>
using SecretHeapArray = std::unique_ptr<T[], HeapClearFree>;

}  // namespace ketvo
