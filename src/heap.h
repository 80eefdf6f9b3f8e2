// SPDX-License-Identifier: Apache-2.0
// The library's own heap blocks (the handle record, the parser's arrays) are
// taken from here, so a test build can make any one of them fail. In the
// shipped library these are plain calls to the runtime.
#pragma once

#include <cstddef>

namespace ketvo {

#if defined(KETVO_IBBE_HEAP_SEAM)
void* heap_calloc(std::size_t count, std::size_t size) noexcept;
void heap_free(void* p) noexcept;
#else
}  // namespace ketvo
#include <cstdlib>
namespace ketvo {
inline void* heap_calloc(std::size_t count, std::size_t size) noexcept {
  return std::calloc(count, size);
}
inline void heap_free(void* p) noexcept { std::free(p); }
#endif

// heap_could_hold says whether one block of |head| + |rest| bytes could be
// had, without asking for it: not when the sum wraps or exceeds the largest
// object there can be (PTRDIFF_MAX), nor when it exceeds the machine's
// memory and swap together, the bound that Linux's default overcommit
// policy puts on one allocation. For a message that arrives as two pieces
// and is hashed where it lies, in place of the block that held it whole.
bool heap_could_hold(std::size_t head, std::size_t rest) noexcept;

}  // namespace ketvo
