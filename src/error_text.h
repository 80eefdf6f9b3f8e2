// The process-wide error text that ketvo_ibbe_provider_last_error exposes.
#pragma once

#include <cstdint>

namespace ketvo {

// error_text returns the start of the one process-wide buffer: zero-filled at
// load, never cleared, always NUL-terminated.
const char* error_text() noexcept;

// fail writes |message| and a NUL from the first byte of the buffer on (later
// bytes keep what they held) and returns -1, so a failing step reads as
// `return fail("...")`. Concurrent writers are serialised, so the buffer
// always holds one whole message.
std::int32_t fail(const char* message) noexcept;

}  // namespace ketvo
