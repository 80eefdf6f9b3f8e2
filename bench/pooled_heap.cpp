// SPDX-License-Identifier: Apache-2.0
// The library's heap seam for thread_bench_pooled_heap: every array block
// the library frees stays with the thread that freed it and goes out again,
// as it is, to that thread's next request that fits, so a call in steady
// state takes its two arrays without the allocator and without zeroing them
// (the parser writes every entry it reads back). It takes the allocations out
// of the per-call work, for the thread-scaling bisection; only a benchmark
// links it. Small blocks (the handle record) are the allocator's, zeroed.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "heap.h"

#if !defined(KETVO_IBBE_HEAP_SEAM)
#error "pooled_heap.cpp supplies the heap seam: build it against a core with KETVO_IBBE_HEAP_SEAM"
#endif

namespace {

struct alignas(std::max_align_t) BlockHeader {
  std::size_t capacity;
};

constexpr std::size_t kKept = 4;
constexpr std::size_t kSmallestPooled = 4096;

// A thread's freed blocks. Blocks still kept when the thread ends go back to
// the allocator.
struct Pool {
  void* kept[kKept] = {};
  ~Pool() {
    for (void* block : kept) std::free(block);
  }
};
thread_local Pool t_pool;

BlockHeader* header_of(void* p) noexcept { return static_cast<BlockHeader*>(p) - 1; }

// A kept block that holds |bytes|, taken out of the pool, or null.
void* kept_block(std::size_t bytes) noexcept {
  if (bytes < kSmallestPooled) return nullptr;
  for (void*& block : t_pool.kept) {
    if (block != nullptr && static_cast<BlockHeader*>(block)->capacity >= bytes) {
      return std::exchange(block, nullptr);
    }
  }
  return nullptr;
}

void* take(std::size_t bytes) noexcept {
  if (void* block = kept_block(bytes)) return static_cast<BlockHeader*>(block) + 1;
  void* raw = std::calloc(1, sizeof(BlockHeader) + bytes);
  if (raw == nullptr) return nullptr;
  return new (raw) BlockHeader{bytes} + 1;
}

}  // namespace

namespace ketvo {

// The handle record is taken once, zeroed by calloc; the parser's arrays come
// from the pool as they were left.
void* heap_calloc(std::size_t count, std::size_t size) noexcept {
  if (size != 0 && count > (static_cast<std::size_t>(-1) - sizeof(BlockHeader)) / size) {
    return nullptr;
  }
  return take(count * size);
}

void heap_free(void* p) noexcept {
  if (p == nullptr) return;
  BlockHeader* block = header_of(p);
  if (block->capacity < kSmallestPooled) return std::free(block);
  for (void*& slot : t_pool.kept) {
    if (slot == nullptr) {
      slot = block;
      return;
    }
  }
  std::free(block);
}

}  // namespace ketvo
