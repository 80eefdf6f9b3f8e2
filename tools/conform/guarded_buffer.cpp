// SPDX-License-Identifier: Apache-2.0
#include "guarded_buffer.h"

namespace conform {
namespace {

constexpr std::uint8_t kFill = 0xa5;

}  // namespace

GuardedBuffer::GuardedBuffer(std::size_t capacity)
    : capacity_(capacity), storage_(kGuard + capacity + kGuard, kFill) {}

std::string GuardedBuffer::check(const std::string& name, std::size_t kept) const {
  for (std::size_t i = 0; i < kGuard; ++i) {
    if (storage_[i] != kFill) return "wrote before the start of " + name;
    if (storage_[kGuard + capacity_ + i] != kFill) return "wrote past the capacity of " + name;
  }
  for (std::size_t i = kept; i < capacity_; ++i) {
    if (storage_[kGuard + i] != kFill) {
      return kept == 0 ? "wrote into " + name + " without succeeding"
                       : "wrote past the result in " + name + " (byte " + std::to_string(i) + ")";
    }
  }
  return "";
}

Bytes GuardedBuffer::result(std::size_t len) const {
  return Bytes(storage_.begin() + kGuard, storage_.begin() + kGuard + len);
}

}  // namespace conform
