// SPDX-License-Identifier: Apache-2.0
// Small helpers shared by the tests: hex text, labels blobs built by hand, and
// an owner for provider handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ketvo_ibbe_provider.h"

namespace ketvo_test {

using Bytes = std::vector<std::uint8_t>;

// from_hex decodes lower- or upper-case hex, ignoring spaces (so that a blob
// can be written field by field); aborts the test binary on bad text.
Bytes from_hex(std::string_view hex);
std::string to_hex(const std::uint8_t* data, std::size_t len);
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// make_blob encodes |labels| exactly in the order given (no sorting, no
// checks), so tests can also build blobs the parser must refuse.
Bytes make_blob(const std::vector<Bytes>& labels);
Bytes make_blob(std::initializer_list<std::string_view> labels);

struct ProviderFree {
  void operator()(ketvo_ibbe_provider* p) const noexcept { ketvo_ibbe_provider_free(p); }
};
using Provider = std::unique_ptr<ketvo_ibbe_provider, ProviderFree>;

// new_provider creates a handle or returns null.
Provider new_provider(std::string_view master_seed, std::uint32_t max_labels = 1024);

std::string last_error();

}  // namespace ketvo_test
