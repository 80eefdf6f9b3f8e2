// SPDX-License-Identifier: Apache-2.0
// Redirection of a loaded library's imports: the slots through which a
// library calls a function of another one (its PLT and GOT entries) are
// pointed at a function of this process instead. Only the libraries chosen
// are changed, and only in this process: the search hooks the comparisons of
// the candidate alone, in its own process, and every other library and mode
// keeps calling what it always called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace conform::explore {

// AnyFunction: a function's address, whatever its type.
using AnyFunction = void (*)();

struct Redirect {
  std::string_view name;  // the imported function, "memcmp"
  AnyFunction to;         // what the library calls instead
};

// AddressRange: where a redirected library is mapped, [begin, end).
struct AddressRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool holds(const void* p) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    return a >= begin && a < end;
  }
};

// redirect_imports points the imports named in |redirects| at their
// replacements in every loaded library that imports a function whose name
// starts with |marker| (the main program excepted). It returns the address
// ranges of the libraries it changed; |error| says why when one could not be
// changed.
std::vector<AddressRange> redirect_imports(std::span<const Redirect> redirects,
                                           std::string_view marker, std::string& error);

}  // namespace conform::explore
