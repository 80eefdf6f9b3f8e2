// SPDX-License-Identifier: Apache-2.0
#include "failing_heap.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "heap.h"

#if !defined(KETVO_IBBE_HEAP_SEAM)
#error "failing_heap.cpp supplies the heap seam: build it against a core with KETVO_IBBE_HEAP_SEAM"
#endif

namespace ketvo_test {
namespace {

// Every block starts with its size, so that a release knows how many bytes go,
// and a tag, so that a pointer this heap never handed out is caught at once.
struct alignas(std::max_align_t) BlockHeader {
  std::size_t size;
  std::uint64_t tag;
};
constexpr std::uint64_t kLiveTag = 0x4b4554564f484541;  // "KETVOHEA"
constexpr std::size_t kLargestBlock = std::numeric_limits<std::size_t>::max() / 2;

std::atomic<std::size_t> g_live_blocks{0};
std::atomic<std::size_t> g_live_bytes{0};
std::atomic<bool> g_armed{false};
std::atomic<std::size_t> g_attempts{0};
std::atomic<std::size_t> g_fail_at{0};
std::atomic<ReleaseObserver> g_release_observer{nullptr};

// refuse_next numbers one allocation attempt and says whether it is the one
// to refuse.
bool refuse_next() noexcept {
  if (!g_armed.load()) return false;
  return g_attempts.fetch_add(1) + 1 == g_fail_at.load();
}

BlockHeader* header_of(void* p) noexcept {
  auto* header = static_cast<BlockHeader*>(p) - 1;
  if (header->tag != kLiveTag) {
    std::fprintf(stderr, "failing_heap: released a block it did not hand out\n");
    std::abort();
  }
  return header;
}

void* publish(void* raw, std::size_t size) noexcept {
  auto* header = new (raw) BlockHeader{size, kLiveTag};
  g_live_blocks.fetch_add(1);
  g_live_bytes.fetch_add(size);
  return header + 1;
}

// While released blocks are watched every block starts zeroed, so that the
// watcher, which reads whole blocks, never reads a byte nobody wrote.
void* raw_block(std::size_t total, bool zeroed) noexcept {
  if (zeroed || g_release_observer.load() != nullptr) return std::calloc(1, total);
  return std::malloc(total);
}

void* take(std::size_t size, bool zeroed) noexcept {
  if (refuse_next() || size > kLargestBlock) return nullptr;
  void* raw = raw_block(sizeof(BlockHeader) + size, zeroed);
  return raw == nullptr ? nullptr : publish(raw, size);
}

void give_back(void* p) noexcept {
  if (p == nullptr) return;
  BlockHeader* header = header_of(p);
  if (const ReleaseObserver observer = g_release_observer.load(); observer != nullptr) {
    observer(static_cast<const unsigned char*>(p), header->size);
  }
  g_live_blocks.fetch_sub(1);
  g_live_bytes.fetch_sub(header->size);
  header->tag = 0;
  std::free(header);
}

void* resize(void* p, std::size_t size) noexcept {
  if (p == nullptr) return take(size, false);
  if (size == 0) {
    give_back(p);
    return nullptr;
  }
  if (refuse_next() || size > kLargestBlock) return nullptr;
  // Moved by hand rather than with the runtime's realloc, so that the old
  // block is given back, and seen, like any other.
  const std::size_t old_size = header_of(p)->size;
  void* raw = raw_block(sizeof(BlockHeader) + size, false);
  if (raw == nullptr) return nullptr;
  void* moved = publish(raw, size);
  std::memcpy(moved, p, std::min(old_size, size));
  give_back(p);
  return moved;
}

// OpenSSL's own allocator returns null for a request of zero bytes without
// counting it as a failure; these hooks keep that behaviour.
void* openssl_malloc(std::size_t size, const char*, int) {
  return size == 0 ? nullptr : take(size, false);
}
void* openssl_realloc(void* p, std::size_t size, const char*, int) { return resize(p, size); }
void openssl_free(void* p, const char*, int) { give_back(p); }

}  // namespace

bool install_failing_heap() noexcept {
  if (CRYPTO_set_mem_functions(openssl_malloc, openssl_realloc, openssl_free) != 1) return false;
  // The machine's OpenSSL configuration is not read: its modules differ from
  // one machine to the next, and some keep blocks until exit, which this heap
  // hands out only as interior pointers and a leak checker then counts as
  // possibly lost. What the tests measure is the library's heap, not theirs.
  return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
}

HeapUsage heap_usage() noexcept { return {g_live_blocks.load(), g_live_bytes.load()}; }

void arm_allocation_failure(std::size_t fail_at) noexcept {
  g_attempts.store(0);
  g_fail_at.store(fail_at);
  g_armed.store(true);
}

std::size_t disarm_allocation_failure() noexcept {
  g_armed.store(false);
  return g_attempts.load();
}

void watch_released_blocks(ReleaseObserver observer) noexcept {
  g_release_observer.store(observer);
}

}  // namespace ketvo_test

namespace ketvo {

void* heap_calloc(std::size_t count, std::size_t size) noexcept {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
    ketvo_test::refuse_next();  // still an attempt, and one the runtime refuses
    return nullptr;
  }
  return ketvo_test::take(count * size, true);
}

void heap_free(void* p) noexcept { ketvo_test::give_back(p); }

}  // namespace ketvo
