// SPDX-License-Identifier: Apache-2.0
#include "guarded_buffer.h"

#include <algorithm>
#include <array>

namespace conform {
namespace {

constexpr std::size_t kMargin = 16;

// beside_text: where a write into the margin of a buffer on |side| went.
std::string beside_text(guarded::Side side, const char* end) {
  return side == guarded::Side::kAfter ? "before the start of" : end;
}

}  // namespace

GuardedBuffer::GuardedBuffer(std::string_view name, std::size_t capacity, guarded::Side side)
    : buffer_(guarded::Buffer::output(name, capacity, side, guarded::kOutputFill, kMargin)) {}

std::string GuardedBuffer::check(const std::string& name, std::size_t kept) const {
  if (!buffer_.margin_intact()) {
    return std::string("wrote ") + beside_text(buffer_.side(), "past the capacity of") + " " + name;
  }
  const std::uint8_t* bytes = buffer_.data();
  const std::size_t rest = buffer_.size() - std::min(kept, buffer_.size());
  if (guarded::holds_only(bytes + kept, rest, guarded::kOutputFill)) return "";
  std::size_t i = kept;
  while (bytes[i] == guarded::kOutputFill) ++i;
  return kept == 0 ? "wrote into " + name + " without succeeding"
                   : "wrote past the result in " + name + " (byte " + std::to_string(i) + ")";
}

Bytes GuardedBuffer::result(std::size_t len) const {
  return Bytes(buffer_.data(), buffer_.data() + len);
}

GuardedInput::GuardedInput(std::string_view name, const Bytes& bytes, guarded::Side side)
    : buffer_(guarded::Buffer::input(name, bytes, side, kMargin)) {}

std::string GuardedInput::check(const std::string& name) const {
  if (const std::optional<std::size_t> at = buffer_.first_change()) {
    return "changed its input (" + name + ") at byte " + std::to_string(*at) + " of " +
           std::to_string(buffer_.size());
  }
  if (!buffer_.margin_intact()) {
    return std::string("wrote ") + beside_text(buffer_.side(), "past the end of") + " input (" +
           name + ")";
  }
  return "";
}

guarded::Side next_placement(Role role, Fn fn) {
  constexpr std::size_t kFunctions = static_cast<std::size_t>(Fn::kDecapsulateLabel) + 1;
  thread_local std::array<unsigned, kFunctions> calls{};
  if (role == Role::kReference) return guarded::Side::kAfter;
  return calls[static_cast<std::size_t>(fn)]++ % 2 == 0 ? guarded::Side::kAfter
                                                        : guarded::Side::kBefore;
}

}  // namespace conform
