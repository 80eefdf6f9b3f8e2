// SPDX-License-Identifier: Apache-2.0
#include "heap.h"

#include <sys/sysinfo.h>

#include <cstdint>
#include <limits>

namespace ketvo {
namespace {

// Below this a block fits in every machine's memory, so the machine is not
// asked: a whole of a mebibyte takes a thousand times longer to hash than
// sysinfo takes to answer.
constexpr std::size_t kAlwaysHeld = std::size_t{1} << 20;

__extension__ using Wide = unsigned __int128;

}  // namespace

bool heap_could_hold(std::size_t head, std::size_t rest) noexcept {
  if (rest > std::numeric_limits<std::size_t>::max() - head) return false;
  const std::size_t whole = head + rest;
  if (whole <= kAlwaysHeld) return true;
  if (whole > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) return false;
  struct sysinfo info = {};
  if (sysinfo(&info) != 0) return true;  // no bound known past the address space's
  const Wide memory = (Wide{info.totalram} + info.totalswap) * info.mem_unit;
  return Wide{whole} <= memory;
}

}  // namespace ketvo
