/* SPDX-License-Identifier: Apache-2.0 */
/* Another provider of the same family as far as the loader can tell: it
 * defines the ten names, and every operation fails with its own message. A
 * host that links it has these definitions first in its global scope. */
#include "ketvo_ibbe_provider.h"

static const char kMessage[] = "shadowing provider";

int ketvo_ibbe_provider_abi_version(void) { return KETVO_IBBE_ABI_VERSION; }

const char* ketvo_ibbe_provider_last_error(void) { return kMessage; }

int32_t ketvo_ibbe_provider_info(char* out, size_t* out_len) {
  (void)out;
  (void)out_len;
  return KETVO_IBBE_FAILURE;
}

int32_t ketvo_ibbe_provider_new(const uint8_t* master_seed, size_t master_seed_len,
                                uint32_t max_labels, ketvo_ibbe_provider** out_provider) {
  (void)master_seed;
  (void)master_seed_len;
  (void)max_labels;
  (void)out_provider;
  return KETVO_IBBE_FAILURE;
}

void ketvo_ibbe_provider_free(ketvo_ibbe_provider* provider) { (void)provider; }

int32_t ketvo_ibbe_provider_prepare_context(const ketvo_ibbe_provider* provider,
                                            const uint8_t* blob, size_t blob_len, uint8_t* out_blob,
                                            size_t* out_blob_len, uint8_t* out_digest) {
  (void)provider;
  (void)blob;
  (void)blob_len;
  (void)out_blob;
  (void)out_blob_len;
  (void)out_digest;
  return KETVO_IBBE_FAILURE;
}

int32_t ketvo_ibbe_provider_extract_user_key(const ketvo_ibbe_provider* provider,
                                             const uint8_t* label, size_t label_len,
                                             uint8_t* out_key, size_t* out_key_len) {
  (void)provider;
  (void)label;
  (void)label_len;
  (void)out_key;
  (void)out_key_len;
  return KETVO_IBBE_FAILURE;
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
  (void)out_header;
  (void)out_header_len;
  (void)out_secret;
  (void)out_secret_len;
  return KETVO_IBBE_FAILURE;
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
  (void)out_secret;
  (void)out_secret_len;
  return KETVO_IBBE_FAILURE;
}

int32_t ketvo_ibbe_provider_self_test(void) { return KETVO_IBBE_FAILURE; }
