// SPDX-License-Identifier: Apache-2.0
// Owners for the library's own heap blocks, so that every path out of a
// function releases what it created without a clean-up chain.
#pragma once

#include <memory>

#include "heap.h"

namespace ketvo {

struct HeapFree {
  void operator()(void* p) const noexcept { heap_free(p); }
};

template <typename T>
using HeapArray = std::unique_ptr<T[], HeapFree>;

}  // namespace ketvo
