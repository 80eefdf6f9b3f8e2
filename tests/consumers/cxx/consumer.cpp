// SPDX-License-Identifier: Apache-2.0
// A C++ host of the installed library through ketvo_ibbe_provider.hpp: the
// known-answer case "three-labels", its labels given out of order and read
// back in blob order. The member "beta" must recover the case's secret. Exit
// status 0 on success.
#include <cstdio>
#include <string>

#include "ketvo_ibbe_provider.hpp"

namespace ibbe = ketvo::ibbe;

namespace {

constexpr ibbe::Secret kSecret = {0x0e, 0x2b, 0x42, 0x56, 0x77, 0x42, 0xf8, 0x2e, 0x8d, 0xec, 0x82,
                                  0xab, 0xe1, 0x18, 0x71, 0x93, 0xb2, 0x1f, 0x51, 0x6f, 0x71, 0xae,
                                  0x1e, 0x9d, 0xca, 0xd3, 0x32, 0x56, 0xd6, 0x68, 0x0b, 0x85};

int fail(const char* what, const ibbe::Error& error) {
  std::fprintf(stderr, "c++ consumer: %s failed: %s\n", what, error.message.c_str());
  return 1;
}

}  // namespace

int main() {
  auto provider = ibbe::Provider::create(ibbe::byte_view("kat-seed1"), 64);
  if (!provider) return fail("create", provider.error());
  auto blob = ibbe::build_labels_blob({"gamma", "alpha", "beta"});
  if (!blob) return fail("blob", blob.error());
  auto context = provider->prepare_context(*blob);
  if (!context) return fail("prepare", context.error());
  // The members, as the prepared blob lists them: in canonical order.
  ibbe::LabelsBlobReader reader(context->blob);
  std::string members;
  for (const ibbe::ByteView label : reader) {
    members += std::string(label.begin(), label.end()) + " ";
  }
  if (reader.fault() || members != "alpha beta gamma ") {
    std::fprintf(stderr, "c++ consumer: the blob reads as '%s'\n", members.c_str());
    return 1;
  }
  auto sent = provider->encapsulate(context->blob, ibbe::byte_view("seed"));
  if (!sent) return fail("encapsulate", sent.error());
  auto key = provider->extract_user_key(ibbe::byte_view("beta"));
  if (!key) return fail("extract", key.error());
  auto received = provider->decapsulate(ibbe::byte_view("beta"), *key, context->blob, sent->header);
  if (!received) return fail("decapsulate", received.error());
  if (sent->secret != kSecret || *received != kSecret) {
    std::fprintf(stderr, "c++ consumer: secret differs from the known answer\n");
    return 1;
  }
  std::printf("c++ consumer: ok\n");
  return 0;
}
