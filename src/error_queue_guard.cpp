// SPDX-License-Identifier: Apache-2.0
// ERR_get_state is deprecated in OpenSSL 3 but still supported, and it is the
// one way to reach the whole queue, marks included (see error_queue_guard.h).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "error_queue_guard.h"

#include <openssl/crypto.h>

namespace ketvo {
namespace {

bool holds_entries(const ERR_STATE& state) noexcept { return state.top != state.bottom; }

// True when some slot holds a block: a name or data of an entry, queued or
// taken off, or a data buffer kept for reuse.
bool holds_blocks(const ERR_STATE& state) noexcept {
  for (int i = 0; i < ERR_NUM_ERRORS; ++i) {
    if (state.err_data[i] != nullptr || state.err_file[i] != nullptr ||
        state.err_func[i] != nullptr) {
      return true;
    }
  }
  return false;
}

// Gives back what the call's state still owns once ERR_clear_error has run:
// the data buffers that OpenSSL keeps in cleared slots for reuse. The file
// and function names it has already freed.
void free_kept_buffers(ERR_STATE& state) noexcept {
  for (int i = 0; i < ERR_NUM_ERRORS; ++i) {
    if ((state.err_data_flags[i] & ERR_TXT_MALLOCED) != 0) OPENSSL_free(state.err_data[i]);
  }
}

}  // namespace

// A zero-filled record is an empty state, as OpenSSL makes a thread's first.
ErrorQueueGuard::ErrorQueueGuard() noexcept : queue_(ERR_get_state()) {
  if (queue_ == nullptr || !holds_entries(*queue_)) return;
  host_ = *queue_;
  *queue_ = ERR_STATE{};
  set_aside_ = true;
}

ErrorQueueGuard::~ErrorQueueGuard() {
  if (!set_aside_) {
    // Without a state at the start the host had nothing queued; the call may
    // have made one since.
    if (queue_ == nullptr || holds_entries(*queue_)) ERR_clear_error();
    return;
  }
  // A call that queued nothing left nothing to give back.
  if (holds_blocks(*queue_)) {
    ERR_clear_error();
    free_kept_buffers(*queue_);
  }
  *queue_ = host_;
}

}  // namespace ketvo
