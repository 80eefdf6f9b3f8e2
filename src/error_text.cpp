// SPDX-License-Identifier: Apache-2.0
#include "error_text.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace ketvo {
namespace {

constexpr std::size_t kErrorTextSize = 256;

char g_err[kErrorTextSize];

// The writer's lock: 0 when free, otherwise the id of the process whose
// thread holds it. Not std::mutex: locking cannot throw and the lock is held
// only for the copy of a short message on a failure path. The owner's process
// id is what makes it safe across fork(): a child has only the thread that
// forked, so a lock it inherited held carries its parent's id, and no thread
// in the child will ever release it; the child takes it over instead.
std::atomic<pid_t> g_err_writer{0};

void lock_writer() noexcept {
  const pid_t self = getpid();
  for (;;) {
    pid_t holder = 0;
    if (g_err_writer.compare_exchange_strong(holder, self, std::memory_order_acquire)) return;
    if (holder != self &&
        g_err_writer.compare_exchange_strong(holder, self, std::memory_order_acquire)) {
      return;  // held in the parent at the fork
    }
    sched_yield();
  }
}

void unlock_writer() noexcept { g_err_writer.store(0, std::memory_order_release); }

}  // namespace

const char* error_text() noexcept { return g_err; }

std::int32_t fail(const char* message) noexcept {
  const std::size_t len = std::strlen(message);
  lock_writer();
  std::memcpy(g_err, message, len + 1);
  unlock_writer();
  return -1;
}

}  // namespace ketvo
