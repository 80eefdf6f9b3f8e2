// SPDX-License-Identifier: Apache-2.0
// The canaries around every output buffer of a call, so that a write before
// it, past its capacity, past the result or into it on a failure is caught
// on every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

namespace conform {

// GuardedBuffer is one output buffer with canary bytes on both sides, every
// byte preset to a fill value.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t capacity);
  std::uint8_t* data() { return storage_.data() + kGuard; }
  std::size_t capacity() const { return capacity_; }

  // check returns the first breach, or "": |kept| bytes of the buffer may
  // have been written (the result), all the others must still be fill bytes.
  std::string check(const std::string& name, std::size_t kept) const;
  // result: the first |len| bytes of the buffer.
  Bytes result(std::size_t len) const;

 private:
  static constexpr std::size_t kGuard = 16;
  std::size_t capacity_;
  std::vector<std::uint8_t> storage_;
};

}  // namespace conform
