// SPDX-License-Identifier: Apache-2.0
// The calling thread's OpenSSL error queue belongs to the host, which may use
// OpenSSL itself and read the queue with ERR_get_error.
#pragma once

#include <openssl/err.h>

namespace ketvo {

// ErrorQueueGuard, made first in every exported call that reaches OpenSSL,
// leaves the queue as the call found it, on success and on failure: whatever
// OpenSSL queues during the call (a refused allocation, say) is dropped when
// the guard goes, and the host's own entries stay. The library reports its
// failures through its error text, never through the queue.
//
// ERR_set_mark marks the newest entry; on an empty queue it marks nothing,
// and ERR_pop_to_mark then empties the queue again, which is how it was found.
class ErrorQueueGuard {
 public:
  ErrorQueueGuard() noexcept { ERR_set_mark(); }
  ~ErrorQueueGuard() { ERR_pop_to_mark(); }
  ErrorQueueGuard(const ErrorQueueGuard&) = delete;
  ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
};

}  // namespace ketvo
