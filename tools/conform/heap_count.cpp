// SPDX-License-Identifier: Apache-2.0
#include "heap_count.h"

#include <dlfcn.h>
#include <errno.h>
#include <openssl/crypto.h>
#include <sched.h>
#include <sys/mman.h>

#include <array>
#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CONFORM_SANITIZER_OWNS_THE_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define CONFORM_SANITIZER_OWNS_THE_HEAP 1
#endif
#endif

namespace conform::heap {
namespace {

// What a thread is inside of. Plain thread-locals of the executable: no
// constructor and static TLS, so the allocator hooks may read them at any
// time, before main and inside the C library.
struct ThreadState {
  Owner owner;
  Op op;
  bool refused;
  std::uint64_t serial;  // the call in progress, unique across threads
  std::size_t live;      // blocks of that call not yet freed
};
thread_local ThreadState t_state{};

// The calling thread's armed Refusal: the request to refuse (0: none) and
// the requests counted since it was armed. Apart from t_state, which each
// Scope resets, so that one Refusal spans the calls of a sweep's step.
struct RefusalState {
  std::size_t refuse_at;
  std::size_t attempted;
};
thread_local RefusalState t_refusal{};

std::atomic<std::uint64_t> g_serial{0};
bool g_active = false;
std::string g_inactive_reason = "the heap count has not started";

// (Without the interposed allocator, under a sanitizer, the table is built
// but never filled.)
// The table of the candidate's blocks: open addressing with linear probing
// and backward-shift deletion, split into shards with a spin lock each so
// that threads rarely wait. Its memory comes from mmap, never from the heap
// it counts.
struct Entry {
  std::uintptr_t address;  // 0: empty
  std::size_t size;
  std::uint64_t serial;
  Op op;
};
constexpr unsigned kShardBits = 6;
constexpr unsigned kSlotBits = 14;
constexpr std::size_t kShards = std::size_t{1} << kShardBits;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
constexpr std::size_t kSlotMask = kSlots - 1;
constexpr std::size_t kShardLimit = kSlots * 7 / 8;

// Each shard counts its own blocks, by operation, under its lock: counters
// that every thread shared would bounce between the cores on every call.
struct alignas(64) Shard {
  std::atomic<bool> busy{false};
  std::atomic<std::size_t> count{0};
  Entry* slots = nullptr;
  std::size_t live_blocks[kOpCount] = {};
  std::size_t live_bytes[kOpCount] = {};
};
std::array<Shard, kShards> g_shards;
std::atomic<bool> g_overflow{false};
// Off once a process that checks no leaks stops counting.
std::atomic<bool> g_counting{true};

// mix spreads every bit of an address over the hash (splitmix64's
// finaliser): blocks at the same offset of different arenas must not share
// a slot.
[[maybe_unused]] std::uint64_t mix(std::uintptr_t address) {
  std::uint64_t z = static_cast<std::uint64_t>(address);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
[[maybe_unused]] Shard& shard_of(std::uint64_t h) { return g_shards[h >> (64 - kShardBits)]; }
[[maybe_unused]] std::size_t home_of(std::uintptr_t address) { return mix(address) & kSlotMask; }

class ShardLock {
 public:
  // A holder may be preempted (there are more threads than cores in group
  // 7), so a waiter spins briefly and then gives its core away.
  explicit ShardLock(Shard& s) : s_(s) {
    for (int spins = 0; s_.busy.exchange(true, std::memory_order_acquire); ++spins) {
      if (spins >= 64) {
        sched_yield();
        continue;
      }
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
  ~ShardLock() { s_.busy.store(false, std::memory_order_release); }
  ShardLock(const ShardLock&) = delete;
  ShardLock& operator=(const ShardLock&) = delete;

 private:
  Shard& s_;
};

[[maybe_unused]] bool map_table() {
  const std::size_t bytes = kShards * kSlots * sizeof(Entry);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return false;
  auto* entries = static_cast<Entry*>(memory);
  for (std::size_t i = 0; i < kShards; ++i) g_shards[i].slots = entries + i * kSlots;
  return true;
}

// count_live adds or takes away one block of a shard, under its lock.
[[maybe_unused]] void count_live(Shard& s, const Entry& e, bool add) {
  const auto i = static_cast<std::size_t>(e.op);
  if (add) {
    s.live_blocks[i] += 1;
    s.live_bytes[i] += e.size;
  } else {
    s.live_blocks[i] -= 1;
    s.live_bytes[i] -= e.size;
  }
}

[[maybe_unused]] void insert(std::uintptr_t address, std::size_t size) {
  const std::uint64_t h = mix(address);
  Shard& s = shard_of(h);
  ShardLock lock(s);
  if (s.slots == nullptr) return;
  for (std::size_t i = h & kSlotMask;; i = (i + 1) & kSlotMask) {
    Entry& e = s.slots[i];
    if (e.address == address) {
      // A block freed behind the table's back: its entry is replaced.
      count_live(s, e, false);
    } else if (e.address != 0) {
      continue;
    } else if (s.count.load(std::memory_order_relaxed) >= kShardLimit) {
      g_overflow.store(true, std::memory_order_relaxed);
      return;
    } else {
      s.count.fetch_add(1, std::memory_order_relaxed);
    }
    e = Entry{address, size, t_state.serial, t_state.op};
    count_live(s, e, true);
    return;
  }
}

// erase removes |address| from the table and returns its entry, or an entry
// with address 0 when it was not there.
[[maybe_unused]] Entry erase(std::uintptr_t address) {
  if (!g_counting.load(std::memory_order_relaxed)) return Entry{};
  const std::uint64_t h = mix(address);
  Shard& s = shard_of(h);
  // Most blocks freed are the checker's own; an empty shard needs no lock.
  if (s.count.load(std::memory_order_relaxed) == 0) return Entry{};
  ShardLock lock(s);
  if (s.slots == nullptr || s.count.load(std::memory_order_relaxed) == 0) return Entry{};
  std::size_t i = h & kSlotMask;
  while (s.slots[i].address != address) {
    if (s.slots[i].address == 0) return Entry{};
    i = (i + 1) & kSlotMask;
  }
  const Entry gone = s.slots[i];
  count_live(s, gone, false);
  if (gone.serial == t_state.serial && t_state.live > 0) --t_state.live;
  // Backward shift: move later entries of the run into the hole when their
  // home slot does not lie between the hole and them.
  for (std::size_t j = (i + 1) & kSlotMask; s.slots[j].address != 0; j = (j + 1) & kSlotMask) {
    const std::size_t k = home_of(s.slots[j].address);
    const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (stays) continue;
    s.slots[i] = s.slots[j];
    i = j;
  }
  s.slots[i].address = 0;
  s.count.fetch_sub(1, std::memory_order_relaxed);
  return gone;
}

// restore puts back an entry that erase took out, as it was.
[[maybe_unused]] void restore(const Entry& e) {
  if (e.address == 0) return;
  const std::uint64_t h = mix(e.address);
  Shard& s = shard_of(h);
  ShardLock lock(s);
  for (std::size_t i = h & kSlotMask;; i = (i + 1) & kSlotMask) {
    if (s.slots[i].address != 0) continue;
    s.slots[i] = e;
    s.count.fetch_add(1, std::memory_order_relaxed);
    count_live(s, e, true);
    return;
  }
}

[[maybe_unused]] void note_refusal() {
  if (t_state.owner == Owner::kCandidate) t_state.refused = true;
}

// refuse_request counts one allocation request of the candidate's against
// the armed Refusal and says whether it is the one to refuse.
[[maybe_unused]] bool refuse_request() {
  if (t_refusal.refuse_at == 0 || t_state.owner != Owner::kCandidate) return false;
  return ++t_refusal.attempted == t_refusal.refuse_at;
}

// refused answers a request that refuse_request picked as the heap does
// when it has no memory.
[[maybe_unused]] void* refused() {
  note_refusal();
  errno = ENOMEM;
  return nullptr;
}

// noted returns |p| after entering it, when the thread is inside the
// candidate; a null answer to a request is the heap's refusal.
[[maybe_unused]] void* noted(void* p, std::size_t size) {
  if (t_state.owner != Owner::kCandidate) return p;
  if (p == nullptr) {
    t_state.refused = true;
    return p;
  }
  if (!g_counting.load(std::memory_order_relaxed)) return p;
  insert(reinterpret_cast<std::uintptr_t>(p), size);
  ++t_state.live;
  return p;
}

// request serves one allocation request of |size| bytes with |allocate|,
// unless the armed Refusal refuses it, and enters what it gives.
template <typename Allocate>
void* request(std::size_t size, Allocate allocate) {
  if (refuse_request()) return refused();
  return noted(allocate(), size);
}

}  // namespace

Scope::Scope(Owner owner, Op op) {
  t_state.owner = owner;
  t_state.op = op;
  t_state.refused = false;
  t_state.live = 0;
  t_state.serial = g_serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

Scope::~Scope() { t_state.owner = Owner::kTool; }

bool Scope::refused() const { return t_state.refused; }
std::size_t Scope::live_blocks() const { return t_state.live; }

Refusal::Refusal(std::size_t n) { t_refusal = RefusalState{active() ? n : 0, 0}; }
Refusal::~Refusal() { t_refusal = RefusalState{}; }
bool Refusal::met() const {
  return t_refusal.refuse_at != 0 && t_refusal.attempted >= t_refusal.refuse_at;
}
std::size_t Refusal::attempted() const { return t_refusal.attempted; }

Held held(Op op) {
  const auto i = static_cast<std::size_t>(op);
  Held total;
  for (Shard& s : g_shards) {
    ShardLock lock(s);
    total.blocks += s.live_blocks[i];
    total.bytes += s.live_bytes[i];
  }
  return total;
}

bool overflowed() { return g_overflow.load(std::memory_order_relaxed); }
bool active() { return g_active; }
void stop_counting() {
  g_counting.store(false, std::memory_order_relaxed);
  g_active = false;
  g_inactive_reason = "counting stopped in this process";
}
const std::string& inactive_reason() { return g_inactive_reason; }

#if defined(CONFORM_SANITIZER_OWNS_THE_HEAP)

void start() {
  g_inactive_reason = "this build of the tool runs under a sanitizer, whose runtime owns the heap";
}

#else

namespace {

// OpenSSL's allocations go through the same hooks, so that a candidate that
// links OpenSSL is counted whichever allocator OpenSSL would use.
void* crypto_malloc(std::size_t n, const char*, int) { return ::malloc(n); }
void* crypto_realloc(void* p, std::size_t n, const char*, int) { return ::realloc(p, n); }
void crypto_free(void* p, const char*, int) { ::free(p); }

}  // namespace

void start() {
  CRYPTO_set_mem_functions(crypto_malloc, crypto_realloc, crypto_free);
  if (!map_table()) {
    g_inactive_reason = "no memory for the table of the candidate's blocks";
    return;
  }
  // A library loaded later finds malloc by name in the global scope, as this
  // lookup does; under valgrind the call lands in valgrind's allocator, and
  // the block never reaches the table.
  auto* found = reinterpret_cast<void* (*)(std::size_t)>(dlsym(RTLD_DEFAULT, "malloc"));
  void* probe = nullptr;
  {
    Scope scope(Owner::kCandidate, Op::kOther);
    if (found != nullptr) probe = found(24);
  }
  const bool seen = held(Op::kOther).blocks == 1;
  ::free(probe);
  if (!seen) {
    g_inactive_reason =
        "a loaded library's malloc does not reach the tool (valgrind, or a static allocator)";
    return;
  }
  g_active = true;
  g_inactive_reason.clear();
}

#endif

}  // namespace conform::heap

#if defined(CONFORM_SANITIZER_OWNS_THE_HEAP)

// A sanitizer's allocator aborts the process where the heap would refuse a
// huge request, and grants others slowly (it marks every byte of them in its
// shadow memory); a backend may meet such requests (a parser that sizes its
// arrays from a blob's count field) and must be able to answer them. So the
// sanitizer's heap returns null, and at once, for a request above 1 GiB.
//
// A run also moves hundreds of megabytes of labels through the heap (every
// length up to 65,535 bytes, copied into each call and its answer on both
// libraries). AddressSanitizer's quarantine of freed blocks, 256 MB by
// default, pinned about ten times that across the allocator's size classes,
// close to 3 GB in group 9: a few such runs side by side in a parallel test
// run were enough for the kernel to kill one. 32 MB still keeps what a call
// frees out of use for many calls after it. ASAN_OPTIONS overrides these.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024:quarantine_size_mb=32";
}
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

#else

// The interposed allocator: glibc's own entry points do the work.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);

void* malloc(std::size_t n) {
  return conform::heap::request(n, [n] { return __libc_malloc(n); });
}

void* calloc(std::size_t n, std::size_t size) {
  std::size_t total = 0;
  if (__builtin_mul_overflow(n, size, &total)) total = SIZE_MAX;
  return conform::heap::request(total, [n, size] { return __libc_calloc(n, size); });
}

void free(void* p) {
  if (p == nullptr) return;
  // Out of the table first: once freed, the address may be handed out again.
  conform::heap::erase(reinterpret_cast<std::uintptr_t>(p));
  __libc_free(p);
}

void* realloc(void* p, std::size_t n) {
  if (p == nullptr) return malloc(n);
  // A realloc to 0 bytes frees its block and asks for nothing.
  if (n != 0 && conform::heap::refuse_request()) return conform::heap::refused();
  const conform::heap::Entry old = conform::heap::erase(reinterpret_cast<std::uintptr_t>(p));
  void* q = __libc_realloc(p, n);
  if (q == nullptr && n != 0) {
    // Refused: the old block stands as it was.
    conform::heap::restore(old);
    conform::heap::note_refusal();
    return nullptr;
  }
  return q == nullptr ? q : conform::heap::noted(q, n);
}

void* reallocarray(void* p, std::size_t n, std::size_t size) {
  std::size_t total = 0;
  if (__builtin_mul_overflow(n, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, total);
}

void* memalign(std::size_t alignment, std::size_t n) {
  return conform::heap::request(n, [alignment, n] { return __libc_memalign(alignment, n); });
}

void* aligned_alloc(std::size_t alignment, std::size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0) {
    return EINVAL;
  }
  void* p = memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(std::size_t n) {
  return conform::heap::request(n, [n] { return __libc_valloc(n); });
}

void* pvalloc(std::size_t n) {
  return conform::heap::request(n, [n] { return __libc_pvalloc(n); });
}
}  // extern "C"

#endif
