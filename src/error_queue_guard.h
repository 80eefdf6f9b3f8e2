// SPDX-License-Identifier: Apache-2.0
// The calling thread's OpenSSL error queue belongs to the host, which may use
// OpenSSL itself and read the queue with ERR_get_error.
#pragma once

#include <openssl/err.h>

namespace ketvo {

// ErrorQueueGuard, made first in every exported call that reaches OpenSSL,
// leaves the queue as the
// call found it, on success and on failure, however full it was: every entry
// of the host's keeps its code, file, line, function, data and flags, every
// mark stays where it was, and whatever OpenSSL queues during the call (a
// refused allocation, say) is gone when the guard goes. The library reports
// its failures through its error text, never through the queue.
//
// OpenSSL's queue is a ring of ERR_NUM_ERRORS slots that drops its oldest
// entry when a new one finds it full, and a mark set on a full ring can be
// dropped too; nor can a copy of an entry put back through ERR_set_debug and
// friends reproduce its marks, or be made without allocating. So a queue that
// holds anything is set aside whole: the guard moves the thread's error state
// (the ERR_STATE record that OpenSSL 3 declares in <openssl/err.h>) into
// itself and leaves an empty one in its place, and when it goes it clears
// what the call queued, frees the buffers that left behind, and moves the
// host's state back, pointers and all. An empty queue, the usual case, is only
// looked at, and cleared afterwards if the call queued anything. While a call
// runs, the queue it sees is empty.
class ErrorQueueGuard {
 public:
  ErrorQueueGuard() noexcept;
  ~ErrorQueueGuard();
  ErrorQueueGuard(const ErrorQueueGuard&) = delete;
  ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;

 private:
  ERR_STATE* queue_;   // the thread's state, or null when OpenSSL has none
  bool set_aside_ = false;
  ERR_STATE host_;     // the host's state while it is set aside
};

}  // namespace ketvo
