// SPDX-License-Identifier: Apache-2.0
#include "compare_hooks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "import_redirect.h"

extern "C" {
// libFuzzer's hooks (clang's runtime archive), which the candidate's
// comparisons reach through ours.
void __sanitizer_cov_trace_cmp1(std::uint8_t, std::uint8_t);
void __sanitizer_cov_trace_cmp2(std::uint16_t, std::uint16_t);
void __sanitizer_cov_trace_cmp4(std::uint32_t, std::uint32_t);
void __sanitizer_cov_trace_cmp8(std::uint64_t, std::uint64_t);
void __sanitizer_cov_trace_const_cmp1(std::uint8_t, std::uint8_t);
void __sanitizer_cov_trace_const_cmp2(std::uint16_t, std::uint16_t);
void __sanitizer_cov_trace_const_cmp4(std::uint32_t, std::uint32_t);
void __sanitizer_cov_trace_const_cmp8(std::uint64_t, std::uint64_t);
void __sanitizer_cov_trace_switch(std::uint64_t, std::uint64_t*);
void __sanitizer_weak_hook_memcmp(void*, const void*, const void*, std::size_t, int);
void __sanitizer_weak_hook_strncmp(void*, const char*, const char*, std::size_t, int);
void __sanitizer_weak_hook_strcmp(void*, const char*, const char*, int);
}

namespace conform::explore {
namespace {

// Places the candidate compares at, found by the address they return to.
constexpr std::size_t kSlots = 4096;  // a power of two
constexpr std::size_t kProbes = 32;
// The first places seen get features: one per distance between the sides.
constexpr std::size_t kFeaturePlaces = 1024;
constexpr std::size_t kDistances = 64;
// Bytes kept of each side of memcmp and its kin.
constexpr std::size_t kKept = 32;

struct Place {
  std::uintptr_t pc = 0;  // 0: a free slot
  std::uint32_t index = 0;
  bool bytes = false;
  bool constant = false;
  bool met = false;     // the two sides were equal at least once
  bool varied = false;  // the input's side was not always the same
  std::uint32_t hits = 0;
  std::uint8_t width = 0;
  std::uint64_t input = 0;  // the serial number of the last input that compared here
  std::uint64_t a = 0;
  std::uint64_t b = 0;  // the constant, when there is one
  std::uint8_t a_bytes[kKept] = {};
  std::uint8_t b_bytes[kKept] = {};
};

Place g_places[kSlots];
std::uint32_t g_order[kSlots];  // the slots in use, in the order first seen
std::size_t g_used = 0;
std::vector<AddressRange> g_hooked;  // where the hooked libraries are mapped
std::uint64_t g_switch_turn = 0;
std::uint64_t g_input = 0;

// libFuzzer reads the bytes of this section after every input as features
// of its own, and clears them before the next.
[[gnu::used,
  gnu::section(
      "__libfuzzer_extra_counters")]] std::uint8_t g_distance_features[kFeaturePlaces * kDistances];

Place* place_at(std::uintptr_t pc) {
  std::size_t slot = static_cast<std::size_t>((pc * 0x9e3779b97f4a7c15ull) >> 52) & (kSlots - 1);
  for (std::size_t probe = 0; probe < kProbes; ++probe, slot = (slot + 1) & (kSlots - 1)) {
    Place& p = g_places[slot];
    if (p.pc == pc) return &p;
    if (p.pc != 0) continue;
    p.pc = pc;
    p.index = static_cast<std::uint32_t>(g_used);
    g_order[g_used++] = static_cast<std::uint32_t>(slot);
    return &p;
  }
  return nullptr;
}

// feature: only a comparison with a constant gives features; those between
// two variables (a loop's index and its bound) would reward every input
// that takes the loop a little further.
void feature(const Place& p, std::size_t distance) {
  if (p.constant && p.index < kFeaturePlaces) {
    g_distance_features[p.index * kDistances + std::min(distance, kDistances - 1)] = 1;
  }
}

void note_numbers(void* pc, std::size_t width, bool constant, std::uint64_t a, std::uint64_t b) {
  Place* p = place_at(reinterpret_cast<std::uintptr_t>(pc));
  if (p == nullptr) return;
  p->varied = p->varied || (p->hits > 0 && p->a != a);
  p->hits += p->hits < UINT32_MAX;
  p->input = g_input;
  p->width = static_cast<std::uint8_t>(width);
  p->constant = constant;
  p->a = a;
  p->b = b;
  p->met = p->met || a == b;
  feature(*p, static_cast<std::size_t>(std::popcount(a ^ b)));
}

bool in_hooked_library(const void* address) {
  return std::any_of(g_hooked.begin(), g_hooked.end(),
                     [&](const AddressRange& r) { return r.holds(address); });
}

// note_bytes keeps |n| compared bytes of each side; a side in the
// candidate's own image is its constant, kept as |b|.
void note_bytes(void* pc, const void* s1, const void* s2, std::size_t n, bool equal) {
  if (n == 0) return;
  Place* p = place_at(reinterpret_cast<std::uintptr_t>(pc));
  if (p == nullptr) return;
  const bool first_constant = in_hooked_library(s1);
  const bool second_constant = in_hooked_library(s2);
  if (first_constant && !second_constant) std::swap(s1, s2);
  const std::size_t width = std::min(n, kKept);
  p->varied =
      p->varied || (p->hits > 0 && (p->width != width || std::memcmp(p->a_bytes, s1, width) != 0));
  p->hits += p->hits < UINT32_MAX;
  p->input = g_input;
  p->bytes = true;
  p->constant = first_constant != second_constant;
  p->width = static_cast<std::uint8_t>(width);
  std::memcpy(p->a_bytes, s1, p->width);
  std::memcpy(p->b_bytes, s2, p->width);
  p->met = p->met || equal;
  std::size_t same = 0;
  while (same < p->width && p->a_bytes[same] == p->b_bytes[same]) ++same;
  feature(*p, same);
}

// compared_length: how many bytes of two strings strncmp read, at most
// |limit| and kKept.
std::size_t compared_length(const char* s1, const char* s2, std::size_t limit) {
  std::size_t n = 0;
  const std::size_t most = std::min(limit, kKept);
  while (n < most && s1[n] == s2[n] && s1[n] != '\0') ++n;
  return n < most ? n + 1 : n;
}

template <typename T, void (*kForward)(T, T)>
[[gnu::noinline]] void compared(T a, T b) {
  note_numbers(__builtin_return_address(0), sizeof(T), false, a, b);
  kForward(a, b);
}

// The first operand of a comparison with a constant is the constant.
template <typename T, void (*kForward)(T, T)>
[[gnu::noinline]] void compared_with_constant(T constant, T value) {
  note_numbers(__builtin_return_address(0), sizeof(T), true, value, constant);
  kForward(constant, value);
}

// cases: their count, their width in bits, then the values.
[[gnu::noinline]] void switched(std::uint64_t value, std::uint64_t* cases) {
  if (cases[0] > 0) {
    const std::uint64_t pick = cases[2 + g_switch_turn++ % cases[0]];
    note_numbers(__builtin_return_address(0), cases[1] / 8, true, value, pick);
  }
  __sanitizer_cov_trace_switch(value, cases);
}

[[gnu::noinline]] int compared_memory(const void* s1, const void* s2, std::size_t n) {
  const int result = std::memcmp(s1, s2, n);
  note_bytes(__builtin_return_address(0), s1, s2, n, result == 0);
  __sanitizer_weak_hook_memcmp(__builtin_return_address(0), s1, s2, n, result);
  return result;
}

[[gnu::noinline]] int compared_strings(const char* s1, const char* s2, std::size_t n) {
  const int result = std::strncmp(s1, s2, n);
  note_bytes(__builtin_return_address(0), s1, s2, compared_length(s1, s2, n), result == 0);
  __sanitizer_weak_hook_strncmp(__builtin_return_address(0), s1, s2, n, result);
  return result;
}

[[gnu::noinline]] int compared_whole_strings(const char* s1, const char* s2) {
  const int result = std::strcmp(s1, s2);
  note_bytes(__builtin_return_address(0), s1, s2, compared_length(s1, s2, SIZE_MAX), result == 0);
  __sanitizer_weak_hook_strcmp(__builtin_return_address(0), s1, s2, result);
  return result;
}

template <typename F>
AnyFunction any(F* f) {
  return reinterpret_cast<AnyFunction>(f);
}

const Redirect kRedirects[] = {
    {"__sanitizer_cov_trace_cmp1", any(&compared<std::uint8_t, __sanitizer_cov_trace_cmp1>)},
    {"__sanitizer_cov_trace_cmp2", any(&compared<std::uint16_t, __sanitizer_cov_trace_cmp2>)},
    {"__sanitizer_cov_trace_cmp4", any(&compared<std::uint32_t, __sanitizer_cov_trace_cmp4>)},
    {"__sanitizer_cov_trace_cmp8", any(&compared<std::uint64_t, __sanitizer_cov_trace_cmp8>)},
    {"__sanitizer_cov_trace_const_cmp1",
     any(&compared_with_constant<std::uint8_t, __sanitizer_cov_trace_const_cmp1>)},
    {"__sanitizer_cov_trace_const_cmp2",
     any(&compared_with_constant<std::uint16_t, __sanitizer_cov_trace_const_cmp2>)},
    {"__sanitizer_cov_trace_const_cmp4",
     any(&compared_with_constant<std::uint32_t, __sanitizer_cov_trace_const_cmp4>)},
    {"__sanitizer_cov_trace_const_cmp8",
     any(&compared_with_constant<std::uint64_t, __sanitizer_cov_trace_const_cmp8>)},
    {"__sanitizer_cov_trace_switch", any(&switched)},
    {"memcmp", any(&compared_memory)},
    {"bcmp", any(&compared_memory)},
    {"strncmp", any(&compared_strings)},
    {"strcmp", any(&compared_whole_strings)},
};

Comparison comparison_of(const Place& p) {
  Comparison c;
  c.bytes = p.bytes;
  c.width = p.width;
  c.constant = p.constant;
  c.a = p.a;
  c.b = p.b;
  c.input = p.input;
  if (p.bytes) {
    c.a_bytes.assign(p.a_bytes, p.a_bytes + p.width);
    c.b_bytes.assign(p.b_bytes, p.b_bytes + p.width);
  }
  return c;
}

// The places most worth a step: against a constant, never met, and either
// new (a place few inputs reach is where the search has just got to) or
// with a side that the inputs move (a check of a library's status, reached
// by every input, is neither). Then those never met; then any.
constexpr std::uint32_t kNewPlaceHits = 1000;
using Tier = bool (*)(const Place&);
constexpr Tier kTiers[] = {
    [](const Place& p) { return p.constant && !p.met && (p.varied || p.hits < kNewPlaceHits); },
    [](const Place& p) { return p.constant && !p.met; },
    [](const Place&) { return true; },
};

}  // namespace

bool hook_candidate_comparisons(std::string& error) {
  g_hooked = redirect_imports(kRedirects, "__sanitizer_cov_", error);
  if (!error.empty()) return false;
  if (g_hooked.empty()) {
    error = "no library built for coverage is loaded";
    return false;
  }
  return true;
}

void begin_input(std::uint64_t serial) { g_input = serial; }

std::optional<Comparison> recent_comparison(Rng& rng) {
  // Three times in four the first tier that holds a place, else any.
  for (std::size_t tier = rng.below(4) == 0 ? std::size(kTiers) - 1 : 0; tier < std::size(kTiers);
       ++tier) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < g_used; ++i) count += kTiers[tier](g_places[g_order[i]]);
    if (count == 0) continue;
    std::size_t skip = rng.below(count);
    for (std::size_t i = 0; i < g_used; ++i) {
      const Place& p = g_places[g_order[i]];
      if (kTiers[tier](p) && skip-- == 0) return comparison_of(p);
    }
  }
  return std::nullopt;
}

}  // namespace conform::explore
