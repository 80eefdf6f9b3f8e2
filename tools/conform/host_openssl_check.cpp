// SPDX-License-Identifier: Apache-2.0
#include "host_openssl_check.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string_view>

namespace conform {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// SHA-256 of "abc", FIPS 180-2 appendix B.1.
constexpr std::string_view kInput = "abc";
constexpr std::array<unsigned char, 32> kDigest = {
    0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
    0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

// ErrorMark keeps the probe's own errors out of the caller's queue.
class ErrorMark {
 public:
  ErrorMark() { ERR_set_mark(); }
  ~ErrorMark() { ERR_pop_to_mark(); }
  ErrorMark(const ErrorMark&) = delete;
  ErrorMark& operator=(const ErrorMark&) = delete;
};

// failed: "<step> returned <result>", with the newest OpenSSL error code.
// Only the code: after a cleanup the error strings' tables are gone.
std::string failed(const char* step, const char* result) {
  std::string text = std::string(step) + " returned " + result;
  if (const unsigned long code = ERR_peek_last_error(); code != 0) {
    char hex[40];
    std::snprintf(hex, sizeof hex, " (OpenSSL error %#lx)", code);
    text += hex;
  }
  return text;
}

std::string digest_failure() {
  const EVP_MD* sha256 = EVP_sha256();
  if (sha256 == nullptr) return failed("EVP_sha256", "null");
  const MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) return failed("EVP_MD_CTX_new", "null");
  if (EVP_DigestInit_ex(ctx.get(), sha256, nullptr) != 1) return failed("EVP_DigestInit_ex", "0");
  if (EVP_DigestUpdate(ctx.get(), kInput.data(), kInput.size()) != 1) {
    return failed("EVP_DigestUpdate", "0");
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1)
    return failed("EVP_DigestFinal_ex", "0");
  if (len != kDigest.size() || !std::equal(kDigest.begin(), kDigest.end(), out.begin())) {
    return "EVP_DigestFinal_ex gave another digest";
  }
  return "";
}

std::string random_failure() {
  std::array<unsigned char, 32> draw{};
  if (RAND_bytes(draw.data(), static_cast<int>(draw.size())) != 1) return failed("RAND_bytes", "0");
  // 256 zero bits from a working generator would be a 2^-256 chance.
  if (std::all_of(draw.begin(), draw.end(), [](unsigned char b) { return b == 0; })) {
    return "RAND_bytes gave 32 zero bytes";
  }
  return "";
}

}  // namespace

std::string host_openssl_failure() {
  const ErrorMark mark;
  if (std::string why = digest_failure(); !why.empty()) {
    return "the EVP SHA-256 digest of \"abc\" failed: " + why;
  }
  if (std::string why = random_failure(); !why.empty()) return "a RAND_bytes draw failed: " + why;
  return "";
}

}  // namespace conform
