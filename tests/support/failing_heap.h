// SPDX-License-Identifier: Apache-2.0
// A counting heap for allocation-failure tests. It serves both OpenSSL's
// allocations (through CRYPTO_set_mem_functions) and the library's own heap
// blocks (it supplies ketvo::heap_calloc/heap_free of a core built
// with KETVO_IBBE_HEAP_SEAM), keeps count of the blocks and bytes that are
// live, can refuse exactly one allocation of a call, and can show the bytes of
// every block it gets back.
#pragma once

#include <cstddef>

namespace ketvo_test {

// install_failing_heap routes OpenSSL's allocations through this heap. OpenSSL
// takes new allocator functions only before its first allocation, so this is
// the first thing main() does; it returns false when that moment has passed.
// It also keeps OpenSSL from reading the machine's configuration file, so that
// what the heap holds does not depend on the machine.
bool install_failing_heap() noexcept;

struct HeapUsage {
  std::size_t blocks = 0;
  std::size_t bytes = 0;
  friend bool operator==(const HeapUsage&, const HeapUsage&) = default;
};

// heap_usage returns the blocks and bytes taken from this heap and not yet
// given back, by OpenSSL and by the library together.
HeapUsage heap_usage() noexcept;

// arm_allocation_failure numbers the allocation attempts that follow from 1
// (every malloc, calloc and realloc to a non-zero size, from either source) and
// refuses the one numbered |fail_at|; 0 refuses none. The attempts after the
// refused one are served again, so exactly one allocation fails.
void arm_allocation_failure(std::size_t fail_at) noexcept;

// disarm_allocation_failure stops the numbering and returns how many
// allocations were attempted since arm_allocation_failure.
std::size_t disarm_allocation_failure() noexcept;

// watch_released_blocks has |observer| see the bytes of every block this heap
// gets back (a reallocation gives back the old block), just before they go to
// the runtime; null stops it. The observer must not allocate from this heap.
using ReleaseObserver = void (*)(const unsigned char* bytes, std::size_t size);
void watch_released_blocks(ReleaseObserver observer) noexcept;

}  // namespace ketvo_test
