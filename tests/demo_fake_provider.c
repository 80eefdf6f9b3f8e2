/* SPDX-License-Identifier: Apache-2.0 */
/* A stand-in provider library for testing the example host's own checks:
 * built with FAKE_ABI_VERSION other than 27 it must be refused before any
 * other call; built with FAKE_WRONG_SECRET every member's decapsulation
 * returns a secret that differs from the sender's, which the host must report
 * as a mismatch and a non-zero exit. It computes nothing real. */
#include <string.h>

#include "ketvo_ibbe_provider.h"

#ifndef FAKE_ABI_VERSION
/* The #ifndef guard lets a definition from the compiler command line win; without one the header's
   own number is reported, so a host built against the same header accepts it. */
#define FAKE_ABI_VERSION KETVO_IBBE_ABI_VERSION
#endif

static const char kInfo[] = "{\"provider_name\":\"fake\"}";
/* Nothing here writes to this buffer, so static zero initialization makes last_error return an
   empty string, never null. */
static char g_error[64];
/* Only the address matters: it serves as a non-null handle, and no function here reads through it. */
static int g_handle;

int ketvo_ibbe_provider_abi_version(void) { return FAKE_ABI_VERSION; }

const char* ketvo_ibbe_provider_last_error(void) { return g_error; }

/* Follows the two-step size protocol: a null out stores the needed length and returns
   KETVO_IBBE_SIZE_REPORTED, otherwise len bytes are written. The incoming *out_len is not read, so
   a non-null out must already have room for len bytes. */
static int32_t fill(uint8_t* out, size_t* out_len, size_t len, uint8_t value) {
  if (out == NULL) {
    *out_len = len;
    return KETVO_IBBE_SIZE_REPORTED;
  }
  memset(out, value, len);
  *out_len = len;
  return KETVO_IBBE_OK;
}

int32_t ketvo_ibbe_provider_info(char* out, size_t* out_len) {
  /* The length leaves out the literal's terminating NUL: sizeof(kInfo) is 25, so 24 is reported,
     and callers must use the length instead of looking for a terminator. */
  if (out == NULL) {
    *out_len = sizeof(kInfo) - 1;
    return KETVO_IBBE_SIZE_REPORTED;
  }
  memcpy(out, kInfo, sizeof(kInfo) - 1);
  *out_len = sizeof(kInfo) - 1;
  return KETVO_IBBE_OK;
}

int32_t ketvo_ibbe_provider_new(const uint8_t* master_seed, size_t master_seed_len,
                                uint32_t max_labels, ketvo_ibbe_provider** out_provider) {
  (void)master_seed;
  (void)master_seed_len;
  (void)max_labels;
  *out_provider = (ketvo_ibbe_provider*)&g_handle;
  /* Every call hands out the same address and allocates nothing, which is why
     ketvo_ibbe_provider_free has nothing to release. */
  return KETVO_IBBE_OK;
}

void ketvo_ibbe_provider_free(ketvo_ibbe_provider* provider) { (void)provider; }

int32_t ketvo_ibbe_provider_prepare_context(const ketvo_ibbe_provider* provider,
                                            const uint8_t* blob, size_t blob_len, uint8_t* out_blob,
                                            size_t* out_blob_len, uint8_t* out_digest) {
  (void)provider;
  /* The digest is zeroed before the size-query branch, so out_digest must be valid even when
     out_blob is null. */
  memset(out_digest, 0, KETVO_IBBE_DIGEST_LEN);
  if (out_blob == NULL) {
    *out_blob_len = blob_len;
    return KETVO_IBBE_SIZE_REPORTED;
  }
  /* The blob is copied without being parsed, so the output length equals the input length for any
     content. */
  memcpy(out_blob, blob, blob_len);
  *out_blob_len = blob_len;
  return KETVO_IBBE_OK;
}

int32_t ketvo_ibbe_provider_extract_user_key(const ketvo_ibbe_provider* provider,
                                             const uint8_t* label, size_t label_len,
                                             uint8_t* out_key, size_t* out_key_len) {
  (void)provider;
  (void)label;
  (void)label_len;
  return fill(out_key, out_key_len, KETVO_IBBE_USER_KEY_LEN, 0x11);
}

int32_t ketvo_ibbe_provider_encapsulate_seeded(const ketvo_ibbe_provider* provider,
                                               const uint8_t* context, size_t context_len,
                                               const uint8_t* seed, size_t seed_len,
                                               uint8_t* out_header, size_t* out_header_len,
                                               uint8_t* out_secret, size_t* out_secret_len) {
  (void)provider;
  (void)context;
  (void)context_len;
  (void)seed;
  (void)seed_len;
  /* Both fills run, so one query with both pointers null stores both lengths; the status returned
     is that of the secret's fill. */
  fill(out_header, out_header_len, KETVO_IBBE_HEADER_LEN, 0x22);
  /* The 0x33 must stay equal to the default branch of decapsulate_label, or the host would see a
     mismatch in the ordinary build too. */
  return fill(out_secret, out_secret_len, KETVO_IBBE_SECRET_LEN, 0x33);
}

int32_t ketvo_ibbe_provider_decapsulate_label(const ketvo_ibbe_provider* provider,
                                              const uint8_t* label, size_t label_len,
                                              const uint8_t* user_key, size_t user_key_len,
                                              const uint8_t* context, size_t context_len,
                                              const uint8_t* header, size_t header_len,
                                              uint8_t* out_secret, size_t* out_secret_len) {
  (void)provider;
  (void)label;
  (void)label_len;
  (void)user_key;
  (void)user_key_len;
  (void)context;
  (void)context_len;
  (void)header;
  (void)header_len;
#ifdef FAKE_WRONG_SECRET
  /* Differs from the encapsulated 0x33 in every byte while the length and status stay normal, so
     only comparing the secrets reveals it. */
  return fill(out_secret, out_secret_len, KETVO_IBBE_SECRET_LEN, 0x34);
#else
  return fill(out_secret, out_secret_len, KETVO_IBBE_SECRET_LEN, 0x33);
#endif
}

int32_t ketvo_ibbe_provider_self_test(void) { return KETVO_IBBE_OK; }
