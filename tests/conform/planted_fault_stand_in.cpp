// SPDX-License-Identifier: Apache-2.0
// A stand-in backend for the tests of ketvo-ibbe-conform: it forwards every
// call to the reference library (loaded by path with dlopen) and plants at
// most one fault in front of it, chosen at compile time with
// -DSTAND_IN_FAULT_<NAME>. It declares other semantics than the reference's
// unless built with -DSTAND_IN_DECLARES_REFERENCE_SEMANTICS. Each stand-in
// built from it is a row of planted_faults.json, with the groups of the
// conformance run that must catch its fault.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "ketvo_ibbe_provider.h"

#if defined(STAND_IN_FAULT_OPENSSL_CLEANUP_ON_LAST_FREE)
#include <openssl/crypto.h>
#endif

#if defined(STAND_IN_DECLARES_REFERENCE_SEMANTICS)
#define STAND_IN_HEADER_SEMANTICS "c1||c2 big-endian Fr exponents"
#define STAND_IN_USER_KEY_SEMANTICS "x||d big-endian Fr"
#else
#define STAND_IN_HEADER_SEMANTICS "stand-in: other header semantics"
#define STAND_IN_USER_KEY_SEMANTICS "stand-in: other user key semantics"
#endif

// The stand-in's handle wraps one of the reference's.
struct ketvo_ibbe_provider {
  ketvo_ibbe_provider* inner;
  unsigned nonce;
  uint32_t max_labels;
  // The caller's master seed, by pointer, which only the faults that keep
  // it instead of a copy read after new; and the reference handle that the
  // lazy one of them makes from it on the first call that needs it.
  const uint8_t* seed;
  size_t seed_len;
  ketvo_ibbe_provider* lazy;
#if defined(STAND_IN_FAULT_LEAK_EVERY_1000TH_ENCAPSULATION)
  std::atomic<unsigned> encapsulations{0};
#endif
#if defined(STAND_IN_FAULT_CRASH_IN_FREE)
  // A copy of the master seed: inside the handle when short, else on the
  // heap (its length first).
  uint8_t inline_seed[3] = {};
  size_t* heap_seed = nullptr;
#endif
};

namespace {

struct Reference {
  decltype(&ketvo_ibbe_provider_last_error) last_error;
  decltype(&ketvo_ibbe_provider_new) create;
  decltype(&ketvo_ibbe_provider_free) destroy;
  decltype(&ketvo_ibbe_provider_prepare_context) prepare_context;
  decltype(&ketvo_ibbe_provider_extract_user_key) extract_user_key;
  decltype(&ketvo_ibbe_provider_encapsulate_seeded) encapsulate_seeded;
  decltype(&ketvo_ibbe_provider_decapsulate_label) decapsulate_label;
  decltype(&ketvo_ibbe_provider_self_test) self_test;
};
Reference ref;

template <typename Fn>
void find(void* library, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(library, name));
  if (out == nullptr) std::abort();
}

__attribute__((constructor)) void load_reference() {
  void* library = dlopen(STAND_IN_REFERENCE, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) std::abort();
  find(library, "ketvo_ibbe_provider_last_error", ref.last_error);
  find(library, "ketvo_ibbe_provider_new", ref.create);
  find(library, "ketvo_ibbe_provider_free", ref.destroy);
  find(library, "ketvo_ibbe_provider_prepare_context", ref.prepare_context);
  find(library, "ketvo_ibbe_provider_extract_user_key", ref.extract_user_key);
  find(library, "ketvo_ibbe_provider_encapsulate_seeded", ref.encapsulate_seeded);
  find(library, "ketvo_ibbe_provider_decapsulate_label", ref.decapsulate_label);
  find(library, "ketvo_ibbe_provider_self_test", ref.self_test);
}

const ketvo_ibbe_provider* inner(const ketvo_ibbe_provider* p) {
  return p == nullptr ? nullptr : p->inner;
}

#if defined(STAND_IN_FAULT_SHARED_MASTER)
// One master exponent for every handle: the reference handle of the last one
// made. A freed handle's stays while it is the one in use, until another is
// made or the last handle is freed.
std::mutex g_master_lock;
std::atomic<ketvo_ibbe_provider*> g_master{nullptr};
ketvo_ibbe_provider* g_orphan = nullptr;
unsigned g_live = 0;

void made_handle(ketvo_ibbe_provider* made) {
  const std::lock_guard<std::mutex> lock(g_master_lock);
  if (g_orphan != nullptr) ref.destroy(g_orphan);
  g_orphan = nullptr;
  g_master.store(made);
  ++g_live;
}

void freed_handle(ketvo_ibbe_provider* freed) {
  const std::lock_guard<std::mutex> lock(g_master_lock);
  --g_live;
  if (g_master.load() == freed && g_live > 0) {
    g_orphan = freed;
    return;
  }
  ref.destroy(freed);
  if (g_live > 0) return;
  if (g_orphan != nullptr) ref.destroy(g_orphan);
  g_orphan = nullptr;
  g_master.store(nullptr);
}
#endif

#if defined(STAND_IN_FAULT_SEED_POINTER_LAZY)
// lazy_handle: the reference handle made from the seed the handle points to,
// on the first call that needs it.
ketvo_ibbe_provider* lazy_handle(ketvo_ibbe_provider* p) {
  std::atomic_ref<ketvo_ibbe_provider*> slot(p->lazy);
  ketvo_ibbe_provider* made = slot.load();
  if (made != nullptr) return made;
  if (ref.create(p->seed, p->seed_len, p->max_labels, &made) != 0) return nullptr;
  ketvo_ibbe_provider* first = nullptr;
  if (slot.compare_exchange_strong(first, made)) return made;
  ref.destroy(made);
  return first;
}
#endif

// MasterHandle: the reference handle that a call reading the master
// exponent runs on. It is the handle's own, but with a fault the last one
// made, or one made from the seed that the handle points to (for this call
// alone, or once on the first call).
class MasterHandle {
 public:
  explicit MasterHandle(const ketvo_ibbe_provider* p) {
    if (p == nullptr) return;
    asked_ = true;
#if defined(STAND_IN_FAULT_SHARED_MASTER)
    handle_ = g_master.load();
#elif defined(STAND_IN_FAULT_SEED_POINTER_REHASHED)
    if (ref.create(p->seed, p->seed_len, p->max_labels, &own_) == 0) handle_ = own_;
#elif defined(STAND_IN_FAULT_SEED_POINTER_LAZY)
    handle_ = lazy_handle(const_cast<ketvo_ibbe_provider*>(p));
#else
    handle_ = p->inner;
#endif
  }
  ~MasterHandle() {
    if (own_ != nullptr) ref.destroy(own_);
  }
  MasterHandle(const MasterHandle&) = delete;
  MasterHandle& operator=(const MasterHandle&) = delete;
  const ketvo_ibbe_provider* get() const { return handle_; }
  // unmade: there is a handle but no reference handle could be made for it;
  // the reference has written why.
  bool unmade() const { return handle_ == nullptr && asked_; }

 private:
  const ketvo_ibbe_provider* handle_ = nullptr;
  ketvo_ibbe_provider* own_ = nullptr;
  bool asked_ = false;
};

constexpr char kDescription[] =
    "{\"provider_name\":\"conform_stand_in\",\"family_id\":\"ibbe_delerablee_bls12_381_mcl_v1\","
    "\"backend\":\"stand_in_forwarding_to_the_reference\",\"header_semantics\":"
    "\"" STAND_IN_HEADER_SEMANTICS "\",\"user_key_semantics\":\"" STAND_IN_USER_KEY_SEMANTICS
    "\",\"header_len\":64,\"secret_len\":32"
#if defined(STAND_IN_FAULT_EIGHTH_MEMBER)
    ",\"version\":\"1.0\""
#endif
    "}";

[[maybe_unused]] std::atomic<unsigned> g_handles{0};

// The length of the blob up to the end of its last counted label, or 0 when
// its structure does not hold up: a parser that stops there.
[[maybe_unused]] size_t counted_length(const uint8_t* blob, size_t len) {
  if (blob == nullptr || len < 4) return 0;
  const uint32_t count =
      uint32_t{blob[0]} << 24 | uint32_t{blob[1]} << 16 | uint32_t{blob[2]} << 8 | blob[3];
  size_t pos = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (len - pos < 2) return 0;
    const size_t label_len = size_t{blob[pos]} << 8 | blob[pos + 1];
    if (len - pos - 2 < label_len) return 0;
    pos += 2 + label_len;
  }
  return pos;
}

// not_in_the_blob: the blob parses and no label of it is |label|.
[[maybe_unused]] bool not_in_the_blob(const uint8_t* label, size_t label_len, const uint8_t* blob,
                                      size_t len) {
  if (label == nullptr || blob == nullptr || len < 4 || counted_length(blob, len) != len) {
    return false;
  }
  const uint32_t count =
      uint32_t{blob[0]} << 24 | uint32_t{blob[1]} << 16 | uint32_t{blob[2]} << 8 | blob[3];
  // Every label non-empty and after the one before it, as the parser wants.
  const uint8_t* previous = nullptr;
  size_t previous_len = 0;
  size_t pos = 4;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t n = size_t{blob[pos]} << 8 | blob[pos + 1];
    const uint8_t* bytes = blob + pos + 2;
    if (n == 0) return false;
    if (previous != nullptr) {
      const int order = std::memcmp(previous, bytes, previous_len < n ? previous_len : n);
      if (order > 0 || (order == 0 && previous_len >= n)) return false;
    }
    if (n == label_len && std::memcmp(bytes, label, n) == 0) return false;
    previous = bytes;
    previous_len = n;
    pos += 2 + n;
  }
  return true;
}

// outside_the_blob: the blob parses, the key's x half is the label's own,
// and no label of the blob is the label: the case the reference refuses as
// "pivot not authorized in context".
[[maybe_unused]] bool outside_the_blob(const ketvo_ibbe_provider* provider, const uint8_t* label,
                                       size_t label_len, const uint8_t* user_key,
                                       size_t user_key_len, const uint8_t* blob, size_t len) {
  if (provider == nullptr || label == nullptr || user_key == nullptr || user_key_len != 64) {
    return false;
  }
  uint8_t own[KETVO_IBBE_USER_KEY_LEN];
  size_t own_len = sizeof own;
  if (ref.extract_user_key(provider->inner, label, label_len, own, &own_len) != 0 ||
      std::memcmp(own, user_key, 32) != 0) {
    return false;
  }
  return not_in_the_blob(label, label_len, blob, len);
}

// The stand-in shows the reference's error text as its own, so a message
// of its own goes into that same buffer, a static array of the reference.
[[maybe_unused]] void write_message(const char* message) {
  std::memcpy(const_cast<char*>(ref.last_error()), message, std::strlen(message) + 1);
}

// A parser that sizes its arrays from the count field alone, before it
// reads a label: where the heap refuses them it answers "alloc fail".
// Returns false after writing that; true when the arrays could be made.
[[maybe_unused]] bool count_sized_arrays(const uint8_t* blob, size_t len) {
  if (len < 4) return true;
  const size_t count =
      size_t{blob[0]} << 24 | size_t{blob[1]} << 16 | size_t{blob[2]} << 8 | size_t{blob[3]};
  const size_t entries = count > 0 ? count : 1;
  // Kept where the compiler cannot see them unused, or it would drop the
  // allocations (and their refusal) altogether.
  static std::atomic<void*> kept[2];
  void* ptrs = std::calloc(entries, sizeof(const uint8_t*));
  void* lens = std::calloc(entries, sizeof(size_t));
  kept[0].store(ptrs, std::memory_order_relaxed);
  kept[1].store(lens, std::memory_order_relaxed);
  const bool made = ptrs != nullptr && lens != nullptr;
  std::free(ptrs);
  std::free(lens);
  if (!made) write_message("alloc fail");
  return made;
}

// count_in_16_bits: |blob| as a parser that keeps the count in 16 bits reads
// it: a copy in |copy| with the count's high bits dropped (a blob too long
// for the copy is left as it is).
[[maybe_unused]] const uint8_t* count_in_16_bits(const uint8_t* blob, size_t len, uint8_t* copy,
                                                 size_t capacity) {
  if (blob == nullptr || len < 4 || len > capacity || (blob[0] == 0 && blob[1] == 0)) return blob;
  std::memcpy(copy, blob, len);
  copy[0] = 0;
  copy[1] = 0;
  return copy;
}

#if defined(STAND_IN_FAULT_LAZY_TABLE_RACE)
// A table built by the first call that needs it, without a lock: the flag
// says it is built before it is, so a thread that comes in meanwhile reads
// the zeros of an unfinished table.
std::atomic<bool> g_table_claimed{false};
uint8_t g_table[64];

void build_table_once() {
  if (g_table_claimed.exchange(true)) return;
  timespec pause{0, 2000000};
  nanosleep(&pause, nullptr);
  for (int i = 0; i < 64; ++i) g_table[i] = static_cast<uint8_t>(i + 1);
}
#endif

// Slow by a fixed time per label hashed, as a pairing backend is: a sleep,
// so that threads waiting in it leave the cores to the others.
[[maybe_unused]] void take_time(size_t labels) {
#if defined(STAND_IN_FAULT_SLOW_BUT_SOUND)
  const long ns = static_cast<long>(labels) * STAND_IN_MICROSECONDS_PER_LABEL * 1000;
  timespec t{ns / 1000000000, ns % 1000000000};
  while (nanosleep(&t, &t) != 0) {
  }
#else
  (void)labels;
#endif
}

[[maybe_unused]] size_t labels_in(const uint8_t* blob, size_t len) {
  if (blob == nullptr || len < 4) return 0;
  const size_t count =
      size_t{blob[0]} << 24 | size_t{blob[1]} << 16 | size_t{blob[2]} << 8 | size_t{blob[3]};
  return count < len ? count : len;
}

// The text the reference shows, kept to put back.
struct SavedText {
  char text[256];
  SavedText() {
    std::strncpy(text, ref.last_error(), sizeof text - 1);
    text[sizeof text - 1] = '\0';
  }
  void put_back() const { write_message(text); }
};

// decodes: both 32-byte halves of a key or header are below r, as the
// points of a curve backend must lie on its curve.
[[maybe_unused]] bool decodes(const uint8_t* value) {
  static const uint8_t kOrder[32] = {0x73, 0xed, 0xa7, 0x53, 0x29, 0x9d, 0x7d, 0x48,
                                     0x33, 0x39, 0xd8, 0x08, 0x09, 0xa1, 0xd8, 0x05,
                                     0x53, 0xbd, 0xa4, 0x02, 0xff, 0xfe, 0x5b, 0xfe,
                                     0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01};
  return std::memcmp(value, kOrder, 32) < 0 && std::memcmp(value + 32, kOrder, 32) < 0;
}

// buffer_or_query: the buffer as the call is to use it. With the fault, a
// buffer whose capacity is 0 is taken for a size query.
template <typename T>
T* buffer_or_query(T* buffer, [[maybe_unused]] const size_t* len) {
#if defined(STAND_IN_FAULT_CAPACITY_ZERO_IS_A_QUERY)
  if (len != nullptr && *len == 0) return nullptr;
#endif
  return buffer;
}

// after_failure: the status a function returns, passed through. With the
// fault, the error text lives in two buffers and every failure moves it to
// the other one, so last_error's pointer changes on each failure while the
// text it shows stays right.
#if defined(STAND_IN_FAULT_ERROR_TEXT_FLIPS)
std::atomic<unsigned> g_text_buffer{0};
char g_texts[2][256];
#endif
int32_t after_failure(int32_t status) {
#if defined(STAND_IN_FAULT_ERROR_TEXT_FLIPS)
  if (status == -1) g_text_buffer.fetch_xor(1);
#endif
  return status;
}

// The error text as the stand-in shows it, in a buffer of its own with a
// fault of how it is written: each message the reference writes is copied
// over it without its NUL, or a refusal writes a message longer than the
// text holds.
#if defined(STAND_IN_FAULT_ERROR_TEXT_WITHOUT_NUL) || defined(STAND_IN_FAULT_MESSAGE_CARRIES_LABEL)
#define STAND_IN_OWN_ERROR_TEXT 1
std::mutex g_text_lock;
char g_own_text[1024];
char g_seen_text[256];

// refresh_own_text copies a message the reference wrote since the last look.
const char* refresh_own_text() {
  const std::lock_guard<std::mutex> lock(g_text_lock);
  const char* text = ref.last_error();
  if (std::strcmp(text, g_seen_text) != 0) {
    std::strncpy(g_seen_text, text, sizeof g_seen_text - 1);
#if defined(STAND_IN_FAULT_ERROR_TEXT_WITHOUT_NUL)
    std::memcpy(g_own_text, text, std::strlen(text));
#else
    std::memcpy(g_own_text, text, std::strlen(text) + 1);
#endif
  }
  return g_own_text;
}
#endif

#if defined(STAND_IN_FAULT_MESSAGE_CARRIES_LABEL)
// carry_label puts the label, in hex, after the message of a refused
// outsider: more than the error text holds for a label of 112 bytes or more.
void carry_label(const uint8_t* label, size_t label_len) {
  refresh_own_text();
  const std::lock_guard<std::mutex> lock(g_text_lock);
  size_t at = std::strlen(g_own_text);
  std::memcpy(g_own_text + at, ": ", 2);
  at += 2;
  for (size_t i = 0; i < label_len && at + 3 < sizeof g_own_text; ++i, at += 2) {
    static const char kHex[] = "0123456789abcdef";
    g_own_text[at] = kHex[label[i] >> 4];
    g_own_text[at + 1] = kHex[label[i] & 15];
  }
  g_own_text[at] = '\0';
}
#endif

#if defined(STAND_IN_FAULT_KEY_MEMO_BY_LABEL_POINTER)
// The last key a thread extracted, by the handle and the label's pointer
// and length.
struct KeyMemo {
  const ketvo_ibbe_provider* handle = nullptr;
  const uint8_t* label = nullptr;
  size_t len = 0;
  uint8_t key[KETVO_IBBE_USER_KEY_LEN] = {};
};
thread_local KeyMemo t_memo;
#endif

#if defined(STAND_IN_FAULT_LAZY_SET_UP_RACE)
// A table set up by the first extraction without a lock, in a moment: a
// thread that comes in right then reads it unfinished; the others never.
std::atomic<bool> g_set_up_claimed{false};
std::atomic<uint8_t> g_set_up[64];

void set_up_once() {
  if (g_set_up_claimed.exchange(true)) return;
  sched_yield();
  for (int i = 0; i < 64; ++i) g_set_up[i].store(static_cast<uint8_t>(i + 1));
}
#endif

#if defined(STAND_IN_FAULT_LABELS_PAST_65535_DROPPED)
// without_labels_past_65535: a copy of a valid blob of more than 65,535
// labels cut to its first 65,535, as a parser with a 16-bit index counts
// them; null for any other blob. The caller frees it.
uint8_t* without_labels_past_65535(const uint8_t* blob, size_t len, size_t* cut_len) {
  constexpr uint32_t kMost = 65535;
  if (blob == nullptr || counted_length(blob, len) != len || labels_in(blob, len) <= kMost) {
    return nullptr;
  }
  size_t pos = 4;
  for (uint32_t i = 0; i < kMost; ++i) pos += 2 + (size_t{blob[pos]} << 8 | blob[pos + 1]);
  auto* cut = static_cast<uint8_t*>(std::malloc(pos));
  if (cut == nullptr) return nullptr;
  std::memcpy(cut, blob, pos);
  cut[0] = 0;
  cut[1] = 0;
  cut[2] = 0xff;
  cut[3] = 0xff;
  *cut_len = pos;
  return cut;
}
#endif

// ---- A guest in the host's process, and the host's buffers ----
// Faults of what a backend does to the process it is loaded into and to the
// buffers a host lends it, each at one point of a call.

#if defined(STAND_IN_FAULT_THREAD_PER_HANDLE)
// A handle's worker, waiting for work that never comes.
void* idle_worker(void*) {
  for (;;) pause();
  return nullptr;
}
#endif
#if defined(STAND_IN_FAULT_OPENSSL_CLEANUP_ON_LAST_FREE)
std::atomic<unsigned> g_live_handles{0};
#endif

// on_new: what the stand-in does beside the reference when a handle is made.
void on_new([[maybe_unused]] ketvo_ibbe_provider* handle, [[maybe_unused]] const uint8_t* seed,
            [[maybe_unused]] size_t seed_len) {
#if defined(STAND_IN_FAULT_SIGNAL_DISPOSITION_CHANGED)
  // So that a write to a closed socket does not end the host: the host's
  // own choice, taken from it.
  signal(SIGPIPE, SIG_IGN);
#endif
#if defined(STAND_IN_FAULT_THREAD_PER_HANDLE)
  // Each handle starts a worker, and free forgets to stop it.
  pthread_t worker;
  if (pthread_create(&worker, nullptr, idle_worker, nullptr) == 0) {
    pthread_setname_np(worker, "stand-in-worker");
    pthread_detach(worker);
  }
#endif
#if defined(STAND_IN_FAULT_OPENSSL_CLEANUP_ON_LAST_FREE)
  g_live_handles.fetch_add(1);
#endif
#if defined(STAND_IN_FAULT_CRASH_IN_FREE)
  // A seed of up to 3 bytes is kept in the handle itself.
  if (seed_len <= sizeof handle->inline_seed) {
    std::memcpy(handle->inline_seed, seed, seed_len);
  } else if ((handle->heap_seed = static_cast<size_t*>(std::malloc(sizeof(size_t) + seed_len)))) {
    *handle->heap_seed = seed_len;
    std::memcpy(handle->heap_seed + 1, seed, seed_len);
  }
#endif
}

// on_free: the same when a handle is freed.
void on_free([[maybe_unused]] ketvo_ibbe_provider* handle) {
#if defined(STAND_IN_FAULT_OPENSSL_CLEANUP_ON_LAST_FREE)
  // The last handle gone, OpenSSL is cleaned up: for the whole process.
  if (g_live_handles.fetch_sub(1) == 1) OPENSSL_cleanup();
#endif
#if defined(STAND_IN_FAULT_CRASH_IN_FREE)
  // The heap copy wiped and freed as if there always were one.
  size_t* volatile copy = handle->heap_seed;
  std::memset(copy + 1, 0, *copy);
  std::free(copy);
#endif
}

// on_encapsulate: the same when an encapsulation succeeds.
void on_encapsulate() {
#if defined(STAND_IN_FAULT_FD_PER_ENCAPSULATION)
  // A random source for blinding, opened on every call and never closed.
  [[maybe_unused]] const int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
#endif
}

// peek_past: the byte after a blob, read to see whether another label
// follows; with the fault, one byte past the input's length.
void peek_past([[maybe_unused]] const uint8_t* blob, [[maybe_unused]] size_t len) {
#if defined(STAND_IN_FAULT_READS_PAST_INPUT)
  if (blob != nullptr) {
    [[maybe_unused]] const volatile uint8_t next = blob[len];
  }
#endif
}

// wipe_key: the key a decapsulation was given, wiped as the backend wipes
// its own; with the fault, the caller's buffer.
void wipe_key([[maybe_unused]] const uint8_t* user_key, [[maybe_unused]] size_t len) {
#if defined(STAND_IN_FAULT_WRITES_INTO_INPUT)
  if (user_key != nullptr) std::memset(const_cast<uint8_t*>(user_key), 0, len);
#endif
}

}  // namespace

extern "C" {

int ketvo_ibbe_provider_abi_version(void) noexcept {
#if defined(STAND_IN_FAULT_ABI_26)
  return 26;
#else
  return KETVO_IBBE_ABI_VERSION;
#endif
}

const char* ketvo_ibbe_provider_last_error(void) noexcept {
  [[maybe_unused]] const char* text = ref.last_error();
#if defined(STAND_IN_FAULT_ALLOC_FAILURE_WORDED)
  // Its own words for the heap's refusal, which the design does not give.
  if (std::strcmp(text, "alloc fail") == 0) write_message("malloc failed");
#endif
#if defined(STAND_IN_FAULT_MESSAGE_DIFFERS)
  // Its own words, in the one buffer the text lives in.
  if (std::strcmp(text, "labels blob not canonical") == 0) write_message("labels out of order");
#endif
#if defined(STAND_IN_FAULT_ERROR_TEXT_FLIPS)
  char* shown = g_texts[g_text_buffer.load()];
  std::strncpy(shown, text, sizeof g_texts[0] - 1);
  return shown;
#elif defined(STAND_IN_OWN_ERROR_TEXT)
  return refresh_own_text();
#else
  return text;
#endif
}

int32_t ketvo_ibbe_provider_info(char* out, size_t* out_len) noexcept {
#if defined(STAND_IN_FAULT_DESCRIPTION_WITH_NUL)
  // The description's terminating NUL counted and copied as one of its bytes.
  const size_t len = sizeof kDescription;
#else
  const size_t len = sizeof kDescription - 1;
#endif
  if (out_len == nullptr) return -1;
  out = buffer_or_query(out, out_len);
  if (out == nullptr || *out_len < len) {
    const bool query = out == nullptr;
    *out_len = len;
    return query ? 1 : -1;
  }
  std::memcpy(out, kDescription, len);
  *out_len = len;
  return 0;
}

int32_t ketvo_ibbe_provider_new(const uint8_t* master_seed, size_t master_seed_len,
                                uint32_t max_labels, ketvo_ibbe_provider** out) noexcept {
#if defined(STAND_IN_FAULT_IGNORES_MAX_LABELS)
  max_labels = 4294967295u;
#endif
  ketvo_ibbe_provider* made = nullptr;
  if (out == nullptr) {
    return after_failure(ref.create(master_seed, master_seed_len, max_labels, nullptr));
  }
  const int32_t status = ref.create(master_seed, master_seed_len, max_labels, &made);
  if (status != 0) return after_failure(status);
  ketvo_ibbe_provider* const wrapper = new (std::nothrow)
      ketvo_ibbe_provider{made, 0, max_labels, master_seed, master_seed_len, nullptr};
#if defined(STAND_IN_FAULT_CRASH_ON_ALLOC_FAILURE)
  // The wrapper is used before it is checked.
  ketvo_ibbe_provider* volatile unchecked = wrapper;
  unchecked->nonce = 0;
#endif
  if (wrapper == nullptr) {
    ref.destroy(made);
#if !defined(STAND_IN_FAULT_SILENT_ALLOC_FAILURE)
    write_message("alloc fail");
#endif
    return after_failure(-1);
  }
#if defined(STAND_IN_FAULT_SHARED_MASTER)
  made_handle(made);
#endif
  on_new(wrapper, master_seed, master_seed_len);
  *out = wrapper;
#if defined(STAND_IN_FAULT_NOT_DETERMINISTIC)
  (*out)->nonce = ++g_handles;
#endif
  return 0;
}

void ketvo_ibbe_provider_free(ketvo_ibbe_provider* provider) noexcept {
#if defined(STAND_IN_FAULT_FREE_NULL_CRASHES)
  // No null test: the handle's field is read through the null pointer.
  ketvo_ibbe_provider* volatile unchecked = provider;
  ref.destroy(unchecked->inner);
#else
  if (provider == nullptr) return;
#if defined(STAND_IN_FAULT_SHARED_MASTER)
  freed_handle(provider->inner);
#else
  ref.destroy(provider->inner);
#endif
#endif
  on_free(provider);
  if (provider->lazy != nullptr) ref.destroy(provider->lazy);
  delete provider;
}

int32_t ketvo_ibbe_provider_prepare_context(const ketvo_ibbe_provider* provider,
                                            const uint8_t* blob, size_t blob_len, uint8_t* out_blob,
                                            size_t* out_blob_len, uint8_t* out_digest) noexcept {
#if defined(STAND_IN_FAULT_COUNT_LOW_16_BITS)
  uint8_t cut[4096];
  const uint8_t* const given = blob;
  blob = count_in_16_bits(blob, blob_len, cut, sizeof cut);
#endif
#if defined(STAND_IN_FAULT_LEAK_ON_ALLOC_FAILURE)
  // A copy of the blob that the reference parses, forgotten when its
  // parser runs out of memory.
  uint8_t* copy = nullptr;
  if (provider != nullptr && blob != nullptr && out_blob_len != nullptr && out_digest != nullptr) {
    copy = static_cast<uint8_t*>(std::malloc(blob_len + 1));
    if (copy == nullptr) {
      write_message("alloc fail");
      return after_failure(-1);
    }
    std::memcpy(copy, blob, blob_len);
    blob = copy;
  }
#endif
#if defined(STAND_IN_FAULT_TRAILING_BYTES_ACCEPTED)
  const size_t counted = counted_length(blob, blob_len);
  if (counted != 0) blob_len = counted;
#endif
#if defined(STAND_IN_FAULT_COUNT_SIZED_ARRAYS)
  if (provider != nullptr && blob != nullptr && out_blob_len != nullptr && out_digest != nullptr &&
      !count_sized_arrays(blob, blob_len)) {
    return -1;
  }
#endif
  peek_past(blob, blob_len);
#if defined(STAND_IN_FAULT_STATIC_DIGEST_SCRATCH)
  // A small context (up to four labels) has its digest made in one buffer
  // for every thread, then copied out.
  static uint8_t scratch[32];
  uint8_t* const caller_digest = out_digest;
  if (out_digest != nullptr && labels_in(blob, blob_len) <= 4) out_digest = scratch;
#endif
  const int32_t status =
      ref.prepare_context(inner(provider), blob, blob_len, buffer_or_query(out_blob, out_blob_len),
                          out_blob_len, out_digest);
#if defined(STAND_IN_FAULT_STATIC_DIGEST_SCRATCH)
  if (out_digest == scratch) {
    sched_yield();
    if (status == 0) std::memcpy(caller_digest, scratch, sizeof scratch);
  }
#endif
  after_failure(status);
#if defined(STAND_IN_FAULT_LEAK_ON_ALLOC_FAILURE)
  if (status != -1 || std::strcmp(ref.last_error(), "alloc fail") != 0) std::free(copy);
#endif
#if defined(STAND_IN_FAULT_COUNT_LOW_16_BITS)
  // The copy is of the caller's blob.
  if (status == 0 && blob != given) std::memcpy(out_blob, given, blob_len);
#endif
#if defined(STAND_IN_FAULT_LEAK_ON_TRAILING_BYTES)
  // The parser's arrays, forgotten on one refusal.
  if (status == -1 && std::strcmp(ref.last_error(), "trailing bytes in labels blob") == 0) {
    volatile auto* lost = static_cast<uint8_t*>(std::malloc(16 * labels_in(blob, blob_len) + 16));
    if (lost != nullptr) lost[0] = 1;
  }
#endif
  return status;
}

int32_t ketvo_ibbe_provider_extract_user_key(const ketvo_ibbe_provider* provider,
                                             const uint8_t* label, size_t label_len,
                                             uint8_t* out_key, size_t* out_key_len) noexcept {
  out_key = buffer_or_query(out_key, out_key_len);
#if defined(STAND_IN_FAULT_PADDING_OFF_AT_56_BYTE_TAIL)
  // The first SHA-256 input of a label's hash (the zero block, the label,
  // three bytes and the 51-byte tag) ends in a tail of 56 bytes when the
  // label has 64k + 2 bytes; its padding then goes wrong, here as if the
  // label's last byte were missing. Only extraction hashes this way.
  if (label != nullptr && label_len > 64 && label_len % 64 == 2) label_len -= 1;
#endif
#if defined(STAND_IN_FAULT_DROPS_LAST_LABEL_BLOCK)
  // A label of whole 64-byte blocks (from 256 bytes on) loses its last block
  // in extraction's hash.
  if (label != nullptr && label_len >= 256 && label_len % 64 == 0) label_len -= 64;
#endif
  const MasterHandle master(provider);
  if (master.unmade()) return after_failure(-1);
#if defined(STAND_IN_FAULT_RACING_SCRATCH)
  // One scratch buffer for every thread.
  static uint8_t scratch[KETVO_IBBE_USER_KEY_LEN];
  if (out_key == nullptr || out_key_len == nullptr || *out_key_len < sizeof scratch) {
    return ref.extract_user_key(master.get(), label, label_len, out_key, out_key_len);
  }
  const int32_t status = ref.extract_user_key(master.get(), label, label_len, scratch, out_key_len);
  sched_yield();
  if (status == 0) std::memcpy(out_key, scratch, sizeof scratch);
  return status;
#else
  const size_t capacity = out_key_len != nullptr ? *out_key_len : 0;
  if (out_key != nullptr) take_time(1);
#if defined(STAND_IN_FAULT_KEY_MEMO_BY_LABEL_POINTER)
  // The label taken to be the last one when it lies where that one lay.
  if (provider != nullptr && label != nullptr && out_key != nullptr && out_key_len != nullptr &&
      *out_key_len >= KETVO_IBBE_USER_KEY_LEN) {
    KeyMemo& memo = t_memo;
    if (memo.handle == provider && memo.label == label && memo.len == label_len) {
      std::memcpy(out_key, memo.key, KETVO_IBBE_USER_KEY_LEN);
      *out_key_len = KETVO_IBBE_USER_KEY_LEN;
      return 0;
    }
    const int32_t made = ref.extract_user_key(master.get(), label, label_len, out_key, out_key_len);
    if (made == 0) {
      memo = KeyMemo{provider, label, label_len, {}};
      std::memcpy(memo.key, out_key, KETVO_IBBE_USER_KEY_LEN);
    }
    return after_failure(made);
  }
#endif
  const int32_t status =
      after_failure(ref.extract_user_key(master.get(), label, label_len, out_key, out_key_len));
#if defined(STAND_IN_FAULT_LAZY_SET_UP_RACE)
  // The table's last entry is 64 once it is set up: the key comes out right.
  if (status == 0) {
    set_up_once();
    out_key[KETVO_IBBE_USER_KEY_LEN - 1] ^= static_cast<uint8_t>(g_set_up[63].load() ^ 64);
  }
#endif
#if defined(STAND_IN_FAULT_EVERY_500TH_KEY_WRONG)
  // A counter of the process's keys: every 500th comes out wrong, so a
  // call fails or not by the calls made before it.
  static std::atomic<unsigned> keys{0};
  if (status == 0 && ++keys % 500 == 0) out_key[KETVO_IBBE_USER_KEY_LEN - 1] ^= 1;
#endif
#if defined(STAND_IN_FAULT_WRITES_PAST_RESULT)
  if (status == 0 && capacity > KETVO_IBBE_USER_KEY_LEN) out_key[KETVO_IBBE_USER_KEY_LEN] = 0;
#endif
#if defined(STAND_IN_FAULT_LAZY_TABLE_RACE)
  // The table's last entry is 64 once it is built: the key comes out right.
  if (status == 0) {
    build_table_once();
    out_key[KETVO_IBBE_USER_KEY_LEN - 1] ^= static_cast<uint8_t>(g_table[63] ^ 64);
  }
#endif
  (void)capacity;
  return status;
#endif
}

int32_t ketvo_ibbe_provider_encapsulate_seeded(const ketvo_ibbe_provider* provider,
                                               const uint8_t* context, size_t context_len,
                                               const uint8_t* seed, size_t seed_len,
                                               uint8_t* out_header, size_t* out_header_len,
                                               uint8_t* out_secret,
                                               size_t* out_secret_len) noexcept {
  out_header = buffer_or_query(out_header, out_header_len);
  out_secret = buffer_or_query(out_secret, out_secret_len);
#if defined(STAND_IN_FAULT_SECRET_SIZE_QUERY_UNWRITTEN)
  // The secret's size query answered without its size.
  if (provider != nullptr && context != nullptr && seed != nullptr && out_header != nullptr &&
      out_header_len != nullptr && *out_header_len >= KETVO_IBBE_HEADER_LEN &&
      out_secret == nullptr && out_secret_len != nullptr) {
    return 1;
  }
#endif
#if defined(STAND_IN_FAULT_LABELS_PAST_65535_DROPPED)
  size_t cut_len = 0;
  uint8_t* const cut = without_labels_past_65535(context, context_len, &cut_len);
  struct FreeCut {
    uint8_t* cut;
    ~FreeCut() { std::free(cut); }
  } const free_cut{cut};
  if (cut != nullptr) {
    context = cut;
    context_len = cut_len;
  }
#endif
#if defined(STAND_IN_FAULT_COUNT_LOW_16_BITS)
  uint8_t cut[4096];
  context = count_in_16_bits(context, context_len, cut, sizeof cut);
#endif
#if defined(STAND_IN_FAULT_SEED_CUT_AFTER_55_BYTES)
  // The digest and the seed go through an inline buffer of 32 + 55 bytes;
  // the rest of a longer seed is lost.
  if (seed != nullptr && seed_len > 55) seed_len = 55;
#endif
#if defined(STAND_IN_FAULT_NOT_DETERMINISTIC)
  // Each handle mixes a number of its own into the seed.
  uint8_t mixed[1024];
  if (provider != nullptr && seed != nullptr && seed_len < sizeof mixed) {
    std::memcpy(mixed, seed, seed_len);
    mixed[seed_len] = static_cast<uint8_t>(provider->nonce);
    seed = mixed;
    seed_len += 1;
  }
#endif
#if defined(STAND_IN_FAULT_COUNT_SIZED_ARRAYS)
  if (provider != nullptr && context != nullptr && seed != nullptr && out_header != nullptr &&
      out_header_len != nullptr && *out_header_len >= 64 && out_secret != nullptr &&
      out_secret_len != nullptr && *out_secret_len >= 32 &&
      !count_sized_arrays(context, context_len)) {
    return -1;
  }
#endif
  if (out_header != nullptr && out_secret != nullptr) take_time(labels_in(context, context_len));
  const MasterHandle master(provider);
  if (master.unmade()) return after_failure(-1);
#if defined(STAND_IN_FAULT_LARGE_CONTEXT_SCRATCH)
  // Up to 32 labels the header is made in the caller's buffer; past that in
  // one buffer for every thread.
  static uint8_t shared_header[KETVO_IBBE_HEADER_LEN];
  uint8_t* const caller_header = out_header;
  if (labels_in(context, context_len) > 32 && out_header != nullptr && out_header_len != nullptr &&
      *out_header_len >= sizeof shared_header) {
    out_header = shared_header;
  }
#endif
  const int32_t status =
      after_failure(ref.encapsulate_seeded(master.get(), context, context_len, seed, seed_len,
                                           out_header, out_header_len, out_secret, out_secret_len));
#if defined(STAND_IN_FAULT_LARGE_CONTEXT_SCRATCH)
  if (out_header == shared_header) {
    sched_yield();
    if (status == 0) std::memcpy(caller_header, shared_header, sizeof shared_header);
    out_header = caller_header;
  }
#endif
  if (status == 0) on_encapsulate();
#if defined(STAND_IN_FAULT_LEAK_EVERY_1000TH_ENCAPSULATION)
  // Every 1000th encapsulation on a handle loses a block.
  if (status == 0 && ++const_cast<ketvo_ibbe_provider*>(provider)->encapsulations % 1000 == 0) {
    volatile auto* lost = static_cast<uint8_t*>(std::malloc(64));
    if (lost != nullptr) lost[0] = 1;
  }
#endif
#if defined(STAND_IN_FAULT_HEADER_HALVES_SWAPPED)
  if (status == 0) {
    uint8_t half[32];
    std::memcpy(half, out_header, 32);
    std::memmove(out_header, out_header + 32, 32);
    std::memcpy(out_header + 32, half, 32);
  }
#endif
  return status;
}

int32_t ketvo_ibbe_provider_decapsulate_label(const ketvo_ibbe_provider* provider,
                                              const uint8_t* label, size_t label_len,
                                              const uint8_t* user_key, size_t user_key_len,
                                              const uint8_t* context, size_t context_len,
                                              const uint8_t* header, size_t header_len,
                                              uint8_t* out_secret,
                                              size_t* out_secret_len) noexcept {
  out_secret = buffer_or_query(out_secret, out_secret_len);
#if defined(STAND_IN_FAULT_COUNT_LOW_16_BITS)
  uint8_t cut[4096];
  context = count_in_16_bits(context, context_len, cut, sizeof cut);
#endif
#if defined(STAND_IN_FAULT_CRASH_IN_DECAPSULATION)
  // Only the round trips decapsulate in a context of 256 labels.
  static const uint8_t kCount256[4] = {0, 0, 1, 0};
  if (context != nullptr && context_len >= 4 && std::memcmp(context, kCount256, 4) == 0) {
    raise(SIGSEGV);
  }
#endif
#if defined(STAND_IN_FAULT_LONG_PIVOT_KEY_UNCHECKED)
  // x is compared with the pivot's hash only for pivots of up to 64 bytes:
  // a longer pivot goes on with its own hash in place of the key's x.
  uint8_t checked_key[KETVO_IBBE_USER_KEY_LEN];
  size_t checked_len = sizeof checked_key;
  if (provider != nullptr && label != nullptr && label_len > 64 && user_key != nullptr &&
      user_key_len == sizeof checked_key &&
      ref.extract_user_key(inner(provider), label, label_len, checked_key, &checked_len) == 0) {
    std::memcpy(checked_key + 32, user_key + 32, 32);
    user_key = checked_key;
  }
#endif
#if defined(STAND_IN_FAULT_CRASH_IN_A_THREAD)
  // State shared by every call, torn when two decapsulations overlap.
  static std::atomic<int> in_flight{0};
  struct InFlight {
    InFlight() {
      if (in_flight.fetch_add(1) > 0) raise(SIGSEGV);
    }
    ~InFlight() { in_flight.fetch_sub(1); }
  } const overlap;
#endif
#if defined(STAND_IN_FAULT_HEADER_HALVES_SWAPPED)
  uint8_t unswapped[64];
  if (header != nullptr && header_len == 64) {
    std::memcpy(unswapped, header + 32, 32);
    std::memcpy(unswapped + 32, header, 32);
    header = unswapped;
  }
#endif
#if defined(STAND_IN_FAULT_COUNT_SIZED_ARRAYS)
  if (provider != nullptr && label != nullptr && user_key != nullptr && context != nullptr &&
      header != nullptr && out_secret_len != nullptr && user_key_len == 64 && header_len == 64 &&
      out_secret != nullptr && *out_secret_len >= 32 && !count_sized_arrays(context, context_len)) {
    return -1;
  }
#endif
#if defined(STAND_IN_FAULT_REFUSES_FOREIGN_BYTES_SILENTLY)
  // Bytes that do not decode are refused where the reference answers, but
  // with no message. Its own keys and headers always decode: only bytes it
  // did not make (random cases) meet this refusal.
  if (user_key != nullptr && header != nullptr && user_key_len == 64 && header_len == 64 &&
      out_secret != nullptr && out_secret_len != nullptr && *out_secret_len >= 32 &&
      (!decodes(user_key) || !decodes(header))) {
    uint8_t secret[KETVO_IBBE_SECRET_LEN];
    size_t secret_len = sizeof secret;
    if (ref.decapsulate_label(inner(provider), label, label_len, user_key, user_key_len, context,
                              context_len, header, header_len, secret, &secret_len) == 0) {
      return -1;
    }
  }
#endif
  if (out_secret != nullptr) take_time(1 + labels_in(context, context_len));
#if defined(STAND_IN_FAULT_SILENT_NON_MEMBER_REFUSAL)
  const SavedText before;
#endif
#if defined(STAND_IN_FAULT_STATIC_SECRET_SCRATCH)
  // One scratch buffer for every thread's secret.
  static uint8_t scratch[KETVO_IBBE_SECRET_LEN];
  uint8_t* const caller_secret = out_secret;
  if (out_secret != nullptr && out_secret_len != nullptr && *out_secret_len >= sizeof scratch) {
    out_secret = scratch;
  }
#endif
  const MasterHandle master(provider);
  if (master.unmade()) return after_failure(-1);
  int32_t status = after_failure(ref.decapsulate_label(master.get(), label, label_len, user_key,
                                                       user_key_len, context, context_len, header,
                                                       header_len, out_secret, out_secret_len));
#if defined(STAND_IN_FAULT_STATIC_SECRET_SCRATCH)
  if (status == 0 && out_secret == scratch) std::memcpy(caller_secret, scratch, sizeof scratch);
  out_secret = caller_secret;
#endif
  wipe_key(user_key, user_key_len);
#if defined(STAND_IN_FAULT_KEY_CHECKED_AFTER_MEMBERSHIP)
  // The key's x is compared only after the context has been searched: a
  // label outside the context is refused as such, whatever key it holds.
  if (status == -1 && std::strcmp(ref.last_error(), "pivot/user_key mismatch") == 0 &&
      not_in_the_blob(label, label_len, context, context_len)) {
    write_message("pivot not authorized in context");
  }
#endif
#if defined(STAND_IN_FAULT_MESSAGE_CARRIES_LABEL)
  if (status == -1 && std::strcmp(ref.last_error(), "pivot not authorized in context") == 0) {
    carry_label(label, label_len);
  }
#endif
#if defined(STAND_IN_FAULT_SILENT_NON_MEMBER_REFUSAL)
  // The refusal of a pivot outside the blob writes no message.
  if (status == -1 && std::strcmp(ref.last_error(), "pivot not authorized in context") == 0) {
    before.put_back();
  }
#endif
#if defined(STAND_IN_FAULT_GARBAGE_ON_ALLOC_FAILURE)
  // Out of memory, the secret buffer is handed back as it stands, with 0.
  if (status == -1 && out_secret != nullptr && out_secret_len != nullptr &&
      *out_secret_len >= KETVO_IBBE_SECRET_LEN &&
      std::strcmp(ref.last_error(), "alloc fail") == 0) {
    *out_secret_len = KETVO_IBBE_SECRET_LEN;
    return 0;
  }
#endif
#if defined(STAND_IN_FAULT_DECAPSULATION_BOUNDED_BY_MAX_LABELS)
  // The handle's bound read where it does not apply: a context of more
  // labels than max_labels gives a wrong secret.
  if (status == 0 && labels_in(context, context_len) > provider->max_labels) out_secret[0] ^= 1;
#endif
#if defined(STAND_IN_FAULT_NON_MEMBER_ACCEPTED)
  // The refusal of a pivot that the blob does not hold, recognised without
  // the error text, which other threads may be writing.
  if (status == -1 && out_secret != nullptr && header_len == 64 &&
      outside_the_blob(provider, label, label_len, user_key, user_key_len, context, context_len)) {
    std::memset(out_secret, 0, KETVO_IBBE_SECRET_LEN);
    *out_secret_len = KETVO_IBBE_SECRET_LEN;
    return 0;
  }
#endif
  return status;
}

#if !defined(STAND_IN_FAULT_MISSING_SELF_TEST)
int32_t ketvo_ibbe_provider_self_test(void) noexcept {
#if defined(STAND_IN_FAULT_SELF_TEST_FAILS)
  return -1;
#elif defined(STAND_IN_FAULT_HANG_IN_SELF_TEST)
  for (;;) sleep(1);
#else
  return ref.self_test();
#endif
}
#endif

}  // extern "C"
