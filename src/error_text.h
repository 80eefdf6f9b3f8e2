// SPDX-License-Identifier: Apache-2.0
// The process-wide error text that ketvo_ibbe_provider_last_error exposes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ketvo {

inline constexpr std::size_t kErrorTextSize = 256;

// error_text returns the start of the one process-wide buffer of
// kErrorTextSize bytes: zero-filled at load, never cleared, always
// NUL-terminated. Reads are not guarded: a reader racing a writer may see the
// start of one message over the rest of another.
const char* error_text() noexcept;

// fail writes |message| (a fixed text with static storage, cut at
// kErrorTextSize - 1 characters) and a NUL from the first byte of the buffer
// on, later bytes keeping what they held, and returns -1, so a failing step
// reads as `return fail("...")`.
//
// It never waits for anything: it takes no lock and stores at most four
// copies of a message, so it returns in a signal handler that interrupted a
// failing call of its own thread, beside a real-time thread that never
// yields, in a forked child whatever the parent's threads were doing, and in
// a task that shares the process's memory without being one of its threads.
// Every byte is a relaxed atomic store, so failing calls never race on the
// buffer. What the buffer holds:
// - a failing call that overlaps no other leaves exactly its message;
// - failing calls that overlap (threads failing at the same moment, or a
//   signal handler's call inside its thread's) may mix their bytes while they
//   run, but once they have all returned the buffer holds one whole message,
//   that of the call that began last. A handler's call reads its own message
//   whole on return, and the call it interrupted ends with that message too;
// - the mixing can outlast the calls only when one of them sees a newer
//   failure begin during each of its four copies;
// - the buffer's last byte only ever holds a NUL, so the text is always
//   terminated.
std::int32_t fail(const char* message) noexcept;

#if defined(KETVO_IBBE_ERROR_TEXT_SEAM)
// A test build calls this, supplied by the test, from inside every copy of a
// message into the buffer, once a byte of it is in place: where a signal
// handler may interrupt a failing call. The shipped library has no such call.
void error_text_copy_begun() noexcept;
#endif

}  // namespace ketvo
