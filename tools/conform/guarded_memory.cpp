// SPDX-License-Identifier: Apache-2.0
#include "guarded_memory.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace conform::guarded {
namespace {

constexpr std::size_t kNameBytes = 48;
constexpr std::size_t kUnregistered = SIZE_MAX;

std::size_t page_size() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// --- Mappings: data pages and one guard page, reused through a pool ---

struct Mapping {
  std::uint8_t* base;
  std::size_t data_pages;
  Side side;
};

std::size_t mapping_bytes(std::size_t data_pages) { return (data_pages + 1) * page_size(); }

std::uint8_t* guard_of(const Mapping& m) {
  return m.side == Side::kAfter ? m.base + m.data_pages * page_size() : m.base;
}

// The pool keeps the latest released mappings for the next buffer of their
// shape; beyond its bounds the oldest are unmapped, so that shapes no
// longer asked for make way for those in use.
constexpr std::size_t kPoolMappings = 64;
constexpr std::size_t kPoolBytes = std::size_t{32} << 20;

struct Pool {
  std::mutex lock;
  std::vector<Mapping> free;
  std::size_t free_bytes = 0;
};
// Never destroyed: a buffer may be released from a static destructor.
Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}
std::atomic<std::size_t> g_mapped{0};

Mapping map_new(std::size_t data_pages, Side side) {
  const std::size_t bytes = mapping_bytes(data_pages);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot map a guarded buffer of " + std::to_string(bytes) + " bytes");
  }
  const Mapping m{static_cast<std::uint8_t*>(memory), data_pages, side};
  if (mprotect(guard_of(m), page_size(), PROT_NONE) != 0) {
    const int error = errno;
    munmap(memory, bytes);
    throw std::system_error(error, std::generic_category(), "cannot protect a guard page");
  }
  g_mapped.fetch_add(bytes, std::memory_order_relaxed);
  return m;
}

void unmap(const Mapping& m) {
  munmap(m.base, mapping_bytes(m.data_pages));
  g_mapped.fetch_sub(mapping_bytes(m.data_pages), std::memory_order_relaxed);
}

// Each thread keeps the mappings it released last and takes them again
// without the pool's lock: threads that make buffers at once (a checker's
// threads group) would otherwise queue for it, and their misses would map
// and unmap, which stalls every thread of the process.
constexpr std::size_t kThreadMappings = 8;

void give_to_pool(const Mapping& m);

struct ThreadCache {
  Mapping kept[kThreadMappings];
  std::size_t count = 0;

  std::optional<Mapping> take(std::size_t data_pages, Side side) {
    for (std::size_t i = count; i > 0; --i) {
      if (kept[i - 1].data_pages != data_pages || kept[i - 1].side != side) continue;
      const Mapping m = kept[i - 1];
      std::copy(kept + i, kept + count, kept + i - 1);
      --count;
      return m;
    }
    return std::nullopt;
  }
  // keep returns the mapping that makes way for |m|, the oldest, when full.
  std::optional<Mapping> keep(const Mapping& m) {
    std::optional<Mapping> out;
    if (count == kThreadMappings) {
      out = kept[0];
      std::copy(kept + 1, kept + count, kept);
      --count;
    }
    kept[count++] = m;
    return out;
  }
  void flush() {
    for (std::size_t i = 0; i < count; ++i) give_to_pool(kept[i]);
    count = 0;
  }
  ~ThreadCache() { flush(); }
};
thread_local ThreadCache t_cache;

Mapping take_mapping(std::size_t data_pages, Side side) {
  if (const std::optional<Mapping> kept = t_cache.take(data_pages, side)) return *kept;
  Pool& p = pool();
  {
    const std::lock_guard<std::mutex> hold(p.lock);
    const auto found = std::find_if(p.free.rbegin(), p.free.rend(), [&](const Mapping& m) {
      return m.data_pages == data_pages && m.side == side;
    });
    if (found != p.free.rend()) {
      const Mapping m = *found;
      p.free.erase(std::next(found).base());
      p.free_bytes -= mapping_bytes(m.data_pages);
      return m;
    }
  }
  return map_new(data_pages, side);
}

void give_back(const Mapping& m) {
  if (const std::optional<Mapping> older = t_cache.keep(m)) give_to_pool(*older);
}

void give_to_pool(const Mapping& m) {
  std::vector<Mapping> evicted;
  {
    Pool& p = pool();
    const std::lock_guard<std::mutex> hold(p.lock);
    p.free.push_back(m);
    p.free_bytes += mapping_bytes(m.data_pages);
    std::size_t oldest = 0;
    while (p.free.size() - oldest > kPoolMappings || p.free_bytes > kPoolBytes) {
      p.free_bytes -= mapping_bytes(p.free[oldest].data_pages);
      evicted.push_back(p.free[oldest++]);
    }
    p.free.erase(p.free.begin(), p.free.begin() + static_cast<std::ptrdiff_t>(oldest));
  }
  for (const Mapping& old : evicted) unmap(old);
}

// --- The registry of live buffers, read by a fault handler ---

// A slot is written only by the thread that claimed it, under a sequence
// count that is odd while it writes: a handler that reads a slot being
// rewritten sees the count change and passes it by.
struct Slot {
  std::atomic<bool> used{false};
  std::atomic<std::uint32_t> sequence{0};
  std::atomic<std::uintptr_t> guard{0};  // the guard page's first byte; 0 when free
  std::uintptr_t data = 0;
  std::size_t size = 0;
  Side side = Side::kAfter;
  Role role = Role::kInput;
  char name[kNameBytes] = {};
};
constexpr std::size_t kSlots = 1024;
Slot g_slots[kSlots];
std::atomic<std::size_t> g_next_slot{0};
// Where the calling thread looks for a free slot first: the last one it
// freed, whose line its cache still holds; threads start apart.
constexpr std::size_t kNoHint = SIZE_MAX;
thread_local std::size_t t_slot_hint = kNoHint;

// claim_slot enters a live buffer; kUnregistered when every slot is taken
// (the buffer still guards, but a fault in it is not named).
std::size_t claim_slot(std::uintptr_t guard, const std::uint8_t* data, std::size_t size, Side side,
                       Role role, std::string_view name) {
  if (t_slot_hint == kNoHint) t_slot_hint = g_next_slot.fetch_add(64, std::memory_order_relaxed);
  const std::size_t start = t_slot_hint;
  for (std::size_t i = 0; i < kSlots; ++i) {
    const std::size_t index = (start + i) % kSlots;
    Slot& s = g_slots[index];
    bool expected = false;
    if (!s.used.compare_exchange_strong(expected, true, std::memory_order_acquire)) continue;
    s.sequence.fetch_add(1, std::memory_order_acq_rel);
    s.data = reinterpret_cast<std::uintptr_t>(data);
    s.size = size;
    s.side = side;
    s.role = role;
    const std::size_t n = std::min(name.size(), kNameBytes - 1);
    std::memcpy(s.name, name.data(), n);
    s.name[n] = '\0';
    s.guard.store(guard, std::memory_order_release);
    s.sequence.fetch_add(1, std::memory_order_release);
    return index;
  }
  return kUnregistered;
}

void free_slot(std::size_t index) {
  if (index >= kSlots) return;
  t_slot_hint = index;
  Slot& s = g_slots[index];
  s.sequence.fetch_add(1, std::memory_order_acq_rel);
  s.guard.store(0, std::memory_order_release);
  s.sequence.fetch_add(1, std::memory_order_release);
  s.used.store(false, std::memory_order_release);
}

// --- Fault texts, without the heap or stdio ---

class Text {
 public:
  Text(char* out, std::size_t len) : out_(out), len_(len) {}
  Text& operator<<(const char* s) {
    while (*s != '\0') put(*s++);
    return *this;
  }
  Text& operator<<(long long n) {
    if (n < 0) put('-');
    unsigned long long u = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : n;
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    while (count > 0) put(digits[--count]);
    return *this;
  }
  std::size_t finish() {
    if (len_ == 0) return 0;
    out_[std::min(at_, len_ - 1)] = '\0';
    return std::min(at_, len_ - 1);
  }

 private:
  void put(char c) {
    if (at_ + 1 < len_) out_[at_] = c;
    ++at_;
  }
  char* out_;
  std::size_t len_;
  std::size_t at_ = 0;
};

enum class Access { kRead, kWrite, kUnknown };

Access access_of(const void* ucontext) {
#if defined(__x86_64__) && defined(REG_ERR)
  if (ucontext == nullptr) return Access::kUnknown;
  // The page fault's error code: bit 1 is set for a write.
  const auto* context = static_cast<const ucontext_t*>(ucontext);
  return (context->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? Access::kWrite : Access::kRead;
#else
  (void)ucontext;
  return Access::kUnknown;
#endif
}

struct Hit {
  std::uintptr_t data;
  std::size_t size;
  Side side;
  Role role;
  char name[kNameBytes];
};

// find_hit copies the slot whose guard page holds |address|, read whole
// between two equal sequence counts.
bool find_hit(std::uintptr_t address, Hit& hit) {
  const std::uintptr_t page = page_size();
  for (Slot& s : g_slots) {
    const std::uint32_t before = s.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) continue;
    const std::uintptr_t guard = s.guard.load(std::memory_order_acquire);
    if (guard == 0 || address < guard || address - guard >= page) continue;
    hit.data = s.data;
    hit.size = s.size;
    hit.side = s.side;
    hit.role = s.role;
    std::memcpy(hit.name, s.name, kNameBytes);
    hit.name[kNameBytes - 1] = '\0';
    if (s.sequence.load(std::memory_order_acquire) == before) return true;
  }
  return false;
}

}  // namespace

Buffer::Buffer(std::string_view name, std::size_t size, Side side, Role role, std::uint8_t fill,
               std::size_t margin)
    : side_(side), role_(role), fill_(fill), size_(size), margin_(margin) {
  const std::size_t page = page_size();
  data_pages_ = std::max<std::size_t>(1, (size + margin + page - 1) / page);
  const Mapping m = take_mapping(data_pages_, side);
  base_ = m.base;
  data_ = side == Side::kAfter ? guard_of(m) - size : guard_of(m) + page;
  std::memset(margin_start(), fill, margin);
  slot_ = claim_slot(reinterpret_cast<std::uintptr_t>(guard_of(m)), data_, size, side, role, name);
}

Buffer Buffer::input(std::string_view name, std::span<const std::uint8_t> bytes, Side side,
                     std::size_t margin) {
  Buffer b(name, bytes.size(), side, Role::kInput, kOutputFill, margin);
  if (!bytes.empty()) {
    b.origin_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
    std::memcpy(b.origin_.get(), bytes.data(), bytes.size());
    std::memcpy(b.data_, bytes.data(), bytes.size());
  }
  return b;
}

bool Buffer::rewrite(std::span<const std::uint8_t> bytes) {
  if (role_ != Role::kInput || bytes.size() != size_) return false;
  if (size_ == 0) return true;
  std::memcpy(origin_.get(), bytes.data(), size_);
  std::memcpy(data_, bytes.data(), size_);
  return true;
}

Buffer Buffer::output(std::string_view name, std::size_t capacity, Side side, std::uint8_t fill,
                      std::size_t margin) {
  Buffer b(name, capacity, side, Role::kOutput, fill, margin);
  std::memset(b.data_, fill, capacity);
  return b;
}

Buffer::Buffer(Buffer&& other) noexcept { *this = std::move(other); }

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this == &other) return *this;
  release();
  base_ = std::exchange(other.base_, nullptr);
  data_pages_ = other.data_pages_;
  side_ = other.side_;
  role_ = other.role_;
  fill_ = other.fill_;
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  margin_ = std::exchange(other.margin_, 0);
  origin_ = std::move(other.origin_);
  slot_ = std::exchange(other.slot_, kUnregistered);
  return *this;
}

Buffer::~Buffer() { release(); }

void Buffer::release() {
  if (base_ == nullptr) return;
  free_slot(slot_);
  give_back(Mapping{base_, data_pages_, side_});
  base_ = nullptr;
  origin_.reset();
}

std::optional<std::size_t> Buffer::first_change() const {
  if (role_ == Role::kInput) {
    if (size_ == 0 || std::memcmp(data_, origin_.get(), size_) == 0) return std::nullopt;
    return static_cast<std::size_t>(std::mismatch(data_, data_ + size_, origin_.get()).first -
                                    data_);
  }
  if (holds_only(data_, size_, fill_)) return std::nullopt;
  return static_cast<std::size_t>(
      std::find_if(data_, data_ + size_, [this](std::uint8_t b) { return b != fill_; }) - data_);
}

bool Buffer::margin_intact() const { return holds_only(margin_start(), margin_, fill_); }

bool holds_only(const std::uint8_t* bytes, std::size_t len, std::uint8_t fill) {
  // Every byte equals the first, which is |fill|: one memcmp of the bytes
  // against themselves, one further on.
  return len == 0 || (bytes[0] == fill && std::memcmp(bytes, bytes + 1, len - 1) == 0);
}

std::size_t describe_fault(const siginfo_t* info, const void* ucontext, char* out,
                           std::size_t out_len) {
  Text text(out, out_len);
  Hit hit{};
  if (info == nullptr || !find_hit(reinterpret_cast<std::uintptr_t>(info->si_addr), hit)) {
    return text.finish();
  }
  const Access access = access_of(ucontext);
  text << (access == Access::kRead ? "read" : access == Access::kWrite ? "write" : "access");
  const bool input = hit.role == Role::kInput;
  if (hit.side == Side::kBefore) {
    text << " before the start of ";
  } else {
    text << (input ? " past the end of " : " past the capacity of ");
  }
  const auto offset =
      static_cast<long long>(reinterpret_cast<std::uintptr_t>(info->si_addr) - hit.data);
  text << (input ? "input '" : "output '") << hit.name << "' of "
       << static_cast<long long>(hit.size) << (hit.size == 1 ? " byte" : " bytes") << ", at offset "
       << offset;
  return text.finish();
}

std::size_t mapped_bytes() { return g_mapped.load(std::memory_order_relaxed); }

void release_pool() {
  t_cache.flush();
  std::vector<Mapping> free;
  {
    Pool& p = pool();
    const std::lock_guard<std::mutex> hold(p.lock);
    free.swap(p.free);
    p.free_bytes = 0;
  }
  for (const Mapping& m : free) unmap(m);
}

}  // namespace conform::guarded
