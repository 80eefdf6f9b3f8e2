// SPDX-License-Identifier: Apache-2.0
// The process-wide error text that ketvo_ibbe_provider_last_error exposes.
#pragma once

#include <cstdint>

namespace ketvo {

// error_text returns the start of the one process-wide buffer: zero-filled at
// load, never cleared, always NUL-terminated. Reads are not guarded: a reader
// racing a writer may see the start of one message over the rest of another.
const char* error_text() noexcept;

// fail writes |message| and a NUL from the first byte of the buffer on (later
// bytes keep what they held) and returns -1, so a failing step reads as
// `return fail("...")`. Writers are serialised, so two failing calls never
// interleave their bytes; with no reader racing them the buffer holds the
// last whole message. A waiting writer yields its processor, and a forked
// child never waits for a writer that was busy in its parent.
std::int32_t fail(const char* message) noexcept;

}  // namespace ketvo
