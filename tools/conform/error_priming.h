// SPDX-License-Identifier: Apache-2.0
// The error text around a call. Before the call, a call that every backend
// refuses with a message primes the text, so that "left unchanged" means
// something; across both, the text must stay behind one pointer.
#pragma once

#include <cstddef>
#include <string>

#include "call.h"
#include "handle_cache.h"
#include "provider_library.h"

namespace conform {

// The two priming failures: a creation with an empty master seed, and a
// preparation of a 3-byte blob.
enum class Priming { kInvalidArgs, kShortBlob };

// priming_message: the reference's words for |priming|'s failure.
const char* priming_message(Priming priming);
// first_priming: the priming a call is made with first, the one that does not
// fail in the words the call must write.
Priming first_priming(const std::string& expected_message);
Priming other_priming(Priming priming);

// prime_error_text makes |priming|'s failing call on |api| (on |call|'s
// handle where it needs one and |call| has one); it returns what went wrong
// with the priming call itself, or "".
std::string prime_error_text(const ProviderApi& api, HandleCache& handles, const Call& call,
                             Priming priming);

// The error text is one buffer of this many bytes: its NUL lies within them.
inline constexpr std::size_t kErrorTextBound = 256;

// bounded_text reads the error text at |text| up to its NUL, never more than
// kErrorTextBound bytes; |within| says whether the NUL lay within them.
std::string bounded_text(const char* text, bool* within = nullptr);

// ErrorPointer watches the pointer that last_error gives across a call and
// its priming failure: the error text is one buffer, the same on every call,
// before and after any failure. (A text that flips between two buffers on
// each failure still reads right after every call.)
class ErrorPointer {
 public:
  ErrorPointer(const ProviderApi& api, bool read)
      : api_(api), first_(read ? api.last_error() : nullptr) {}

  // read returns the text now and notes the first time its pointer moved or
  // its NUL lay beyond the bound.
  std::string read(const char* when);
  // fault: the first breach that read noted, or "".
  const std::string& fault() const { return fault_; }

 private:
  const ProviderApi& api_;
  const char* first_;
  std::string fault_;
};

}  // namespace conform
