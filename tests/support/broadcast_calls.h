// SPDX-License-Identifier: Apache-2.0
// Thin wrappers over the key operations for tests that drive whole
// broadcasts: each returns the status with the bytes it produced, trimmed to
// the length the library reported.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ketvo_ibbe_provider.h"
#include "test_support.h"

namespace ketvo_test {

// ptr gives a non-null pointer also for an empty byte string: the library
// requires one, and an empty std::vector may hand back null.
inline const std::uint8_t* ptr(const Bytes& b) {
  static const std::uint8_t kNothing = 0;
  return b.empty() ? &kNothing : b.data();
}

struct CallResult {
  std::int32_t status = -2;  // no call made yet
  Bytes first;               // header or secret
  Bytes second;              // secret, for encapsulation
};

// extract_key returns the label's user key; a failure is a test failure.
inline Bytes extract_key(const ketvo_ibbe_provider* p, const Bytes& label) {
  Bytes key(KETVO_IBBE_USER_KEY_LEN);
  std::size_t len = key.size();
  EXPECT_EQ(ketvo_ibbe_provider_extract_user_key(p, ptr(label), label.size(), key.data(), &len), 0)
      << last_error();
  key.resize(len);
  return key;
}

// encapsulate returns {status, header, secret}.
inline CallResult encapsulate(const ketvo_ibbe_provider* p, const Bytes& blob, const Bytes& seed) {
  CallResult r;
  r.first.resize(KETVO_IBBE_HEADER_LEN);
  r.second.resize(KETVO_IBBE_SECRET_LEN);
  std::size_t header_len = r.first.size();
  std::size_t secret_len = r.second.size();
  r.status = ketvo_ibbe_provider_encapsulate_seeded(p, ptr(blob), blob.size(), ptr(seed),
                                                    seed.size(), r.first.data(), &header_len,
                                                    r.second.data(), &secret_len);
  r.first.resize(header_len);
  r.second.resize(secret_len);
  return r;
}

// decapsulate returns {status, secret}.
inline CallResult decapsulate(const ketvo_ibbe_provider* p, const Bytes& label, const Bytes& key,
                              const Bytes& blob, const Bytes& header) {
  CallResult r;
  r.first.resize(KETVO_IBBE_SECRET_LEN);
  std::size_t secret_len = r.first.size();
  r.status = ketvo_ibbe_provider_decapsulate_label(p, ptr(label), label.size(), ptr(key),
                                                   key.size(), ptr(blob), blob.size(), ptr(header),
                                                   header.size(), r.first.data(), &secret_len);
  r.first.resize(secret_len);
  return r;
}

// plant_error_text makes a failing call that leaves "empty context" in the
// error text, a message no key operation writes, and returns that text, so a
// test can show that a later call left it alone.
inline std::string plant_error_text() {
  const Provider p = new_provider("error-text-planter");
  const Bytes empty = make_blob(std::vector<Bytes>{});
  Bytes copy(16);
  std::size_t copy_len = copy.size();
  std::uint8_t digest[KETVO_IBBE_DIGEST_LEN];
  EXPECT_EQ(ketvo_ibbe_provider_prepare_context(p.get(), empty.data(), empty.size(), copy.data(),
                                                &copy_len, digest),
            -1);
  EXPECT_EQ(last_error(), "empty context");
  return last_error();
}

}  // namespace ketvo_test
