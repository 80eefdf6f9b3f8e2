// SPDX-License-Identifier: Apache-2.0
// The library's own heap blocks (the handle record, the parser's arrays, the
// encapsulation input) are taken from here, so a test build can make any one
// of them fail. In the shipped library these are plain calls to the runtime.
#pragma once

#include <cstddef>

namespace ketvo {

#if defined(KETVO_IBBE_HEAP_SEAM)
void* heap_calloc(std::size_t count, std::size_t size) noexcept;
void* heap_malloc(std::size_t size) noexcept;
void heap_free(void* p) noexcept;
#else
}  // namespace ketvo
#include <cstdlib>
namespace ketvo {
inline void* heap_calloc(std::size_t count, std::size_t size) noexcept {
  return std::calloc(count, size);
}
inline void* heap_malloc(std::size_t size) noexcept { return std::malloc(size); }
inline void heap_free(void* p) noexcept { std::free(p); }
#endif

}  // namespace ketvo
