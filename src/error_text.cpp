#include "error_text.h"

#include <atomic>
#include <cstring>

namespace ketvo {
namespace {

constexpr std::size_t kErrorTextSize = 256;

char g_err[kErrorTextSize];

// A spin flag rather than std::mutex: locking it cannot throw, and it is held
// only for the copy of a short message on a failure path.
std::atomic_flag g_err_writer = ATOMIC_FLAG_INIT;

}  // namespace

const char* error_text() noexcept { return g_err; }

std::int32_t fail(const char* message) noexcept {
  const std::size_t len = std::strlen(message);
  while (g_err_writer.test_and_set(std::memory_order_acquire)) {
  }
  std::memcpy(g_err, message, len + 1);
  g_err_writer.clear(std::memory_order_release);
  return -1;
}

}  // namespace ketvo
