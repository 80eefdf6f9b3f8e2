// SPDX-License-Identifier: Apache-2.0
// The built-in self-test: one broadcast with fixed inputs, driven through the
// exported operations exactly as a host would call them.
#include <array>
#include <cstring>
#include <memory>

#include "error_text.h"
#include "ketvo_ibbe_provider.h"
#include "messages.h"

namespace {

// Fixed test inputs; they protect nothing.
constexpr std::uint8_t kBlob[24] = {0, 0,   0,   3,   0,   5, 'a', 'l', 'p', 'h', 'a', 0,
                                    4, 'b', 'e', 't', 'a', 0, 5,   'g', 'a', 'm', 'm', 'a'};
// The second of the three length-prefixed labels in kBlob, byte for byte and without its length,
// so the decapsulation below looks for a label that is neither first nor last.
constexpr std::uint8_t kMember[4] = {'b', 'e', 't', 'a'};
constexpr std::uint8_t kEncapSeed[4] = {0x5e, 0x1f, 0x7e, 0x57};
constexpr std::uint32_t kMaxLabels = 64;

// Lets unique_ptr release the handle through the exported free function, on every return after it
// takes ownership.
struct HandleFree {
  void operator()(ketvo_ibbe_provider* p) const noexcept { ketvo_ibbe_provider_free(p); }
};

}  // namespace

extern "C" int32_t ketvo_ibbe_provider_self_test(void) noexcept {
  // Built in working storage on each run rather than kept as a constant.
  std::uint8_t master_seed[9];
  std::memcpy(master_seed, "self-test", sizeof(master_seed));

  ketvo_ibbe_provider* raw = nullptr;
  if (ketvo_ibbe_provider_new(master_seed, sizeof(master_seed), kMaxLabels, &raw) != 0) return -1;
  const std::unique_ptr<ketvo_ibbe_provider, HandleFree> provider(raw);

  std::array<std::uint8_t, KETVO_IBBE_USER_KEY_LEN> key;
  std::size_t key_len = key.size();
  if (ketvo_ibbe_provider_extract_user_key(provider.get(), kMember, sizeof(kMember), key.data(),
                                           &key_len) != 0) {
    return -1;
  }
  std::array<std::uint8_t, 256> context;
  std::size_t context_len = context.size();
  std::array<std::uint8_t, KETVO_IBBE_DIGEST_LEN> digest;
  if (ketvo_ibbe_provider_prepare_context(provider.get(), kBlob, sizeof(kBlob), context.data(),
                                          &context_len, digest.data()) != 0) {
    return -1;
  }
  std::array<std::uint8_t, KETVO_IBBE_HEADER_LEN> header;
  std::size_t header_len = header.size();
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> sent;
  std::size_t sent_len = sent.size();
  if (ketvo_ibbe_provider_encapsulate_seeded(provider.get(), context.data(), context_len,
                                             kEncapSeed, sizeof(kEncapSeed), header.data(),
                                             &header_len, sent.data(), &sent_len) != 0) {
    return -1;
  }
  std::array<std::uint8_t, KETVO_IBBE_SECRET_LEN> received;
  std::size_t received_len = received.size();
  if (ketvo_ibbe_provider_decapsulate_label(provider.get(), kMember, sizeof(kMember), key.data(),
                                            key_len, context.data(), context_len, header.data(),
                                            header_len, received.data(), &received_len) != 0) {
    return -1;
  }
  if (sent_len == received_len && std::memcmp(sent.data(), received.data(), sent_len) == 0) {
    return 0;
  }
  return ketvo::fail(ketvo::messages::kSelfTestMismatch);
}
