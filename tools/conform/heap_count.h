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
// Where the allocator cannot be interposed (a sanitizer's runtime owns it,
// or valgrind replaces the executable's functions), counting is off and
// active() says why; nothing is then ever reported as held.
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
// overflowed: more candidate blocks were held at once than the table holds,
// so the count is incomplete from then on.
bool overflowed();

}  // namespace conform::heap
