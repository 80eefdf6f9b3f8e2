// SPDX-License-Identifier: Apache-2.0
// Whether the host's OpenSSL still works after the candidate's last free. A
// backend that links OpenSSL and calls OPENSSL_cleanup when its last handle
// goes breaks every other user of OpenSSL in the process: the next EVP
// digest fails, or crashes.
#pragma once

#include <string>

namespace conform {

// host_openssl_failure makes an EVP SHA-256 digest of a known input and a
// RAND_bytes draw, as a host would after the candidate is done. It returns
// an empty text when both work, else which failed and how ("the EVP SHA-256
// digest of \"abc\" failed: EVP_DigestInit_ex returned 0 (OpenSSL error
// 0x...)"). A crash is not caught here: the caller runs it where a crash is
// reported (a group's child process), after marking it as the call in
// progress. The calling thread's OpenSSL error queue is left as it was.
std::string host_openssl_failure();

}  // namespace conform
