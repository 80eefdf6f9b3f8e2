// SPDX-License-Identifier: Apache-2.0
#include "error_text.h"

#include <atomic>

namespace ketvo {
namespace {

// The buffer stays a plain array, since the host reads it through the pointer
// that ketvo_ibbe_provider_last_error returns; the library writes it only
// through atomic_ref.
char g_err[kErrorTextSize];

// A call that finds a newer message after a copy copies that one instead,
// this many times at most.
constexpr int kMaxCopies = 4;

void copy_to_buffer(const char* message) noexcept {
  std::size_t i = 0;
  for (; i + 1 < kErrorTextSize && message[i] != '\0'; ++i) {
    std::atomic_ref<char>(g_err[i]).store(message[i], std::memory_order_relaxed);
#if defined(KETVO_IBBE_ERROR_TEXT_SEAM)
    if (i == 0) error_text_copy_begun();
#endif
  }
  std::atomic_ref<char>(g_err[i]).store('\0', std::memory_order_relaxed);
}

}  // namespace

// The message of the failing call that began last. Messages are fixed texts
// with static storage, so a pointer names one, and two equal pointers name
// the same bytes. Not in the unnamed namespace on purpose: clang 14 turns an
// atomic of internal linkage that one function alone writes before it reads
// into a variable of that function's frame, as if no other thread or signal
// handler could see it. (Hidden like every symbol of the library.)
constinit std::atomic<const char*> g_newest_error{nullptr};

const char* error_text() noexcept { return g_err; }

// Every call announces its message, then copies whatever is newest until a
// copy ends with no newer message announced. A call whose copy another one
// overwrote part of (a thread failing at the same moment, a signal handler
// that interrupted it) sees that call's announcement and copies its message
// over the mixture, so the last copy to end is always of the newest message.
std::int32_t fail(const char* message) noexcept {
  static_assert(std::atomic<const char*>::is_always_lock_free);
  static_assert(std::atomic_ref<char>::is_always_lock_free);
  g_newest_error.store(message);
  const char* copied = message;
  for (int copies = 1;; ++copies) {
    copy_to_buffer(copied);
    // The bytes are in place before the check that may end the call.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const char* newest = g_newest_error.load();
    if (newest == copied || copies == kMaxCopies) break;
    copied = newest;
  }
  return -1;
}

}  // namespace ketvo
