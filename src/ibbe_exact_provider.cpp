// SPDX-License-Identifier: Apache-2.0
// The provider frame: ABI version, description, error text, and the handle's
// creation and release.
#include <array>
#include <cstring>
#include <memory>

#include "context_digest.h"
#include "error_text.h"
#include "hash_to_field.h"
#include "heap.h"
#include "ketvo_ibbe_provider.h"
#include "messages.h"
#include "output_buffer.h"
#include "provider_handle.h"
#include "scalar_field.h"

namespace {

// joined is the texts |parts| one after another, NUL-terminated, made at
// compile time.
template <std::size_t... N>
constexpr std::array<char, (N + ...) - sizeof...(N) + 1> joined(const char (&... parts)[N]) {
  std::array<char, (N + ...) - sizeof...(N) + 1> out{};
  std::size_t at = 0;
  const auto append = [&](const auto& part) {
    for (std::size_t i = 0; i + 1 < std::size(part); ++i) out[at++] = part[i];
  };
  (append(parts), ...);
  return out;
}

constexpr auto kDescription = joined(
    "{\"provider_name\":\"ketvo_ibbe_exact_reference\","
    "\"family_id\":\"",
    ketvo::kFamilyId,
    "\","
    "\"backend\":\"native_exact_bignum_reference\","
    "\"header_semantics\":\"c1||c2 big-endian Fr exponents\","
    "\"user_key_semantics\":\"x||d big-endian Fr\","
    "\"header_len\":64,\"secret_len\":32}");
static_assert(kDescription.size() - 1 == KETVO_IBBE_INFO_LEN);

// Destroys the record's members, then returns its storage to the heap.
struct RecordFree {
  // Plain delete would not match the storage, which comes from heap_calloc with the object
  // constructed in place. The destructor has to run while the storage is still allocated.
  void operator()(ketvo_ibbe_provider* p) const noexcept {
    std::destroy_at(p);
    ketvo::heap_free(p);
  }
};
using Record = std::unique_ptr<ketvo_ibbe_provider, RecordFree>;

// Derives gamma from the master seed. A zero exponent would make every user
// key and header degenerate, so it becomes 1.
void derive_gamma(const uint8_t* master_seed, size_t master_seed_len, ketvo::Fr* out) noexcept {
  ketvo::Fr gamma;
  ketvo::hash_to_fr(master_seed, master_seed_len, ketvo::kGammaTag, &gamma);
  *out = gamma.is_zero() ? ketvo::Fr::one() : gamma;
}

}  // namespace

extern "C" {

int ketvo_ibbe_provider_abi_version(void) noexcept { return KETVO_IBBE_ABI_VERSION; }

const char* ketvo_ibbe_provider_last_error(void) noexcept { return ketvo::error_text(); }

int32_t ketvo_ibbe_provider_info(char* out, size_t* out_len) noexcept {
  if (out_len == nullptr) return -1;
  if (const int32_t s = ketvo::settle_output_size(out, out_len, KETVO_IBBE_INFO_LEN);
      s != ketvo::kContinue) {
    return s;
  }
  std::memcpy(out, kDescription.data(), KETVO_IBBE_INFO_LEN);
  *out_len = KETVO_IBBE_INFO_LEN;
  return 0;
}

int32_t ketvo_ibbe_provider_new(const uint8_t* master_seed, size_t master_seed_len,
                                uint32_t max_labels, ketvo_ibbe_provider** out_provider) noexcept {
  using ketvo::fail;
  namespace messages = ketvo::messages;
  if (master_seed == nullptr || master_seed_len == 0 || out_provider == nullptr) {
    return fail(messages::kInvalidArgs);
  }
  void* storage = ketvo::heap_calloc(1, sizeof(ketvo_ibbe_provider));
  if (storage == nullptr) return fail(messages::kNoMemory);
  Record record(std::construct_at(static_cast<ketvo_ibbe_provider*>(storage)));

  derive_gamma(master_seed, master_seed_len, &record->gamma);
  record->max_labels = max_labels;
  *out_provider = record.release();
  return 0;
}

void ketvo_ibbe_provider_free(ketvo_ibbe_provider* provider) noexcept {
  if (provider == nullptr) return;
  RecordFree{}(provider);
}

}  // extern "C"
