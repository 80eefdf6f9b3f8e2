// SPDX-License-Identifier: Apache-2.0
// The calling thread's OpenSSL error queue belongs to the host, which may use
// OpenSSL itself and read the queue with ERR_get_error.
#pragma once

#include <openssl/err.h>

namespace ketvo {

// ErrorQueueGuard, made first in every exported call that reaches OpenSSL,
// leaves the queue as the call found it, on success and on failure, however
// full it was: each of the host's entries keeps its code, file, line,
// function, data and flags, every mark stays where it was, and whatever
// OpenSSL queues during the call (a refused allocation, say) is gone when the
// guard goes. The library reports its failures through its error text, never
// through the queue.
//
// The queue is a ring of ERR_NUM_ERRORS slots that drops its oldest entry,
// marks and all, when a new one finds it full; and OpenSSL's public calls
// can neither read where the marks are nor put an entry back without
// allocating (ERR_set_debug copies the names). So a guard that finds entries
// sets the whole queue aside: it moves the thread's error state, the
// ERR_STATE record that OpenSSL 3 declares in <openssl/err.h>, into itself
// and leaves an empty one in its place; when it goes, it clears what the call
// queued, frees the buffers that leaves behind and moves the host's state
// back, pointers and all. The call meanwhile sees an empty queue. An empty
// queue, the usual case, is only looked at, and cleared afterwards if the
// call queued anything. The guard allocates nothing once the thread has an
// error state.
class ErrorQueueGuard {
 public:
  ErrorQueueGuard() noexcept;
  ~ErrorQueueGuard();
  ErrorQueueGuard(const ErrorQueueGuard&) = delete;
  ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;

 private:
  ERR_STATE* queue_;  // the thread's state, or null when OpenSSL has none
  bool set_aside_ = false;
  ERR_STATE host_;  // the host's state while it is set aside
};

}  // namespace ketvo
