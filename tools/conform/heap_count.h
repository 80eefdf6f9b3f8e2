// SPDX-License-Identifier: Apache-2.0
// The candidate's heap, counted in the checker's own process. The checker's
// executable defines malloc, calloc, realloc, free and the aligned
// allocators and exports them, so a library loaded with dlopen reaches them
// first; OpenSSL's allocator is pointed at the same functions. Every block
// allocated while a thread is inside a call into the candidate (a Scope) is
// entered in a table, with the operation that made it, until it is freed,
// whoever frees it. The reference's and the checker's own blocks are not
// entered, so the two libraries' heaps are told apart even though they share
// one allocator.
//
// The same hooks can refuse one of the candidate's allocations (a Refusal),
// so that a sweep can refuse every allocation of a call in turn.
//
// Where the allocator cannot be interposed (a sanitizer's runtime owns it,
// or valgrind replaces the executable's functions), counting is off and
// active() says why; nothing is then ever reported as held, nor refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "provider_op.h"

namespace conform::heap {

enum class Owner : unsigned char { kTool, kCandidate, kReference };

// start runs first in main, before anything uses OpenSSL: it installs
// OpenSSL's allocator and checks that a loaded library's malloc comes here.
void start();
bool active();
// stop_counting: a process that checks no leaks (a search of --explore,
// whose every call would otherwise pass through the table) enters no more
// blocks, and the heap still tells a refused allocation apart.
void stop_counting();
// Why counting is off; empty when it is on.
const std::string& inactive_reason();

// Scope marks the calling thread as inside a call into one library. Scopes
// do not nest; the destructor returns the thread to the checker.
class Scope {
 public:
  Scope(Owner owner, Op op);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  // refused: the heap refused an allocation that the call asked for.
  bool refused() const;
  // live_blocks: blocks this call allocated that it has not freed.
  std::size_t live_blocks() const;
};

struct Held {
  std::size_t blocks = 0;
  std::size_t bytes = 0;
};
// held: the candidate's blocks that are still allocated, by the operation
// that allocated them.
Held held(Op op);
// Refusal makes the heap refuse the |n|-th allocation request (n >= 1) that
// the calling thread makes inside candidate Scopes while the Refusal lives,
// counting from its construction: malloc, calloc, a realloc that asks for
// bytes, the aligned allocators, and OpenSSL's allocations, which come
// through the same functions. The refused request gets null and ENOMEM (a
// refused realloc leaves its block as it was, still counted) and the
// Scope's refused() turns true. Requests of other threads, of the tool and
// of the reference are neither counted nor refused, so one sweep may run
// while other threads use the heap. Refusals do not nest.
//
// Without the heap count (active() false; inactive_reason() says why) a
// Refusal counts and refuses nothing: a sweep checks available() first and
// reports itself unavailable instead.
class Refusal {
 public:
  explicit Refusal(std::size_t n);
  ~Refusal();
  Refusal(const Refusal&) = delete;
  Refusal& operator=(const Refusal&) = delete;
  static bool available() { return active(); }
  // met: the |n|-th request came and was refused; false means the calls made
  // fewer than |n| requests, and the sweep of them is complete.
  bool met() const;
  // attempted: the requests counted so far, the refused one and those after
  // it included.
  std::size_t attempted() const;
};

// overflowed: more candidate blocks were held at once than the table holds,
// so the count is incomplete from then on.
bool overflowed();

}  // namespace conform::heap
