/* SPDX-License-Identifier: Apache-2.0 */
/* narrow_fault_provider.c - the independent backend (independent_provider.c,
 * plain C over OpenSSL, none of this project's library code) with one fault
 * that shows on one narrow input only: one length, one byte, one count. The
 * fixed cases and the random ones of the checker pass every one of these;
 * ketvo-ibbe-conform --explore must find them. Built as a backend author
 * builds for the search: clang -fsanitize=fuzzer-no-link.
 *
 * Each fault has its macro (-DNARROW_FAULT_<NAME>); a build may carry several,
 * in calls or answers of their own, so that one search finds each as a
 * finding of its own kind. INDEPENDENT_VARIANT_* picks the semantics the
 * backend declares, as for the independent backend. The comparisons are
 * written in the ways a backend's code makes them: == on bytes, memcmp
 * against a constant, a switch, a length or a count.
 *   KEY_OF_ONE_LABEL         the key of a 37-byte label with two given bytes
 *                            has one bit changed
 *   SEED_OF_ONE_LENGTH       an encapsulation seed of 77 bytes gives a secret
 *                            that the header does not carry
 *   FOURTH_OF_SEVEN          a context of 7 labels whose fourth has 13 bytes is
 *                            refused as not canonical
 *   HEADER_OF_THREE_BYTES    decapsulation crashes on a header with three given
 *                            bytes
 *   FIVE_LABELS_300_BYTES    encapsulation crashes on a 5-label blob of 300
 *                            bytes
 *   BOUND_OF_NINE            a handle bound to 9 labels refuses a context of 9
 *   SECRET_PAST_CAPACITY_40  decapsulation into a 40-byte buffer writes one
 *                            byte past the secret
 *   HANG_ON_ONE_LABEL        extraction of the label 00 ff 10 never returns
 *   LABEL_119_ENDING_IN_ZERO decapsulation refuses a member whose 119-byte
 *                            label ends in a zero byte
 *   LABEL_PREFIX_SECRET      encapsulation for a context with a label that
 *                            starts "ketvo" (memcmp) gives another secret
 *   BOUND_4097               a handle bound to 4097 labels is refused
 *   SWITCH_ON_FIRST_BYTE     extraction refuses a 19-byte label that starts
 *                            with 0x13 (a switch on the first byte)
 *   PREPARE_250_OF_FOUR      preparation aborts on a 4-label blob of 250 bytes
 */
#define ketvo_ibbe_provider_new sound_new
#define ketvo_ibbe_provider_prepare_context sound_prepare_context
#define ketvo_ibbe_provider_extract_user_key sound_extract_user_key
#define ketvo_ibbe_provider_encapsulate_seeded sound_encapsulate_seeded
#define ketvo_ibbe_provider_decapsulate_label sound_decapsulate_label
#include "independent_provider.c"
#undef ketvo_ibbe_provider_new
#undef ketvo_ibbe_provider_prepare_context
#undef ketvo_ibbe_provider_extract_user_key
#undef ketvo_ibbe_provider_encapsulate_seeded
#undef ketvo_ibbe_provider_decapsulate_label

#include <stdlib.h>

#define EXPORTED __attribute__((visibility("default")))

/* fourth_label_length reads the count field of a blob and the length of
 * its fourth label, as the fault's own check does; 0 where there is none. */
static size_t fourth_label_length(const uint8_t* blob, size_t len, uint32_t* count) {
  *count = len >= 4 ? read_u32(blob) : 0;
  size_t at = 4;
  for (int i = 0; i < 4; ++i) {
    if (at + 2 > len) return 0;
    const size_t n = (size_t)blob[at] << 8 | blob[at + 1];
    if (i == 3) return n;
    at += 2 + n;
  }
  return 0;
}

/* label_with_prefix: some label of a well-formed blob starts with the |n|
 * bytes of |prefix|. */
__attribute__((unused)) static int label_with_prefix(const uint8_t* blob, size_t len,
                                                     const char* prefix, size_t n) {
  const uint32_t count = len >= 4 ? read_u32(blob) : 0;
  size_t at = 4;
  for (uint32_t i = 0; i < count && len - at >= 2; ++i) {
    const size_t l = (size_t)blob[at] << 8 | blob[at + 1];
    if (len - at - 2 < l) return 0;
    if (l >= n && memcmp(blob + at + 2, prefix, n) == 0) return 1;
    at += 2 + l;
  }
  return 0;
}

EXPORTED int32_t ketvo_ibbe_provider_new(const uint8_t* master_seed, size_t master_seed_len,
                                         uint32_t max_labels, ketvo_ibbe_provider** out_provider) {
#if defined(NARROW_FAULT_BOUND_4097)
  if (max_labels == 4097) return fail("invalid args");
#endif
  return sound_new(master_seed, master_seed_len, max_labels, out_provider);
}

EXPORTED int32_t ketvo_ibbe_provider_prepare_context(const ketvo_ibbe_provider* provider,
                                                     const uint8_t* blob, size_t blob_len,
                                                     uint8_t* out_blob, size_t* out_blob_len,
                                                     uint8_t* out_digest) {
  uint32_t count = 0;
  const size_t fourth = blob != NULL ? fourth_label_length(blob, blob_len, &count) : 0;
  (void)fourth;
#if defined(NARROW_FAULT_PREPARE_250_OF_FOUR)
  if (blob_len == 250 && count == 4) abort();
#endif
#if defined(NARROW_FAULT_FOURTH_OF_SEVEN)
  if (provider != NULL && out_digest != NULL && out_blob_len != NULL && count == 7 &&
      fourth == 13) {
    return fail("labels blob not canonical");
  }
#endif
#if defined(NARROW_FAULT_BOUND_OF_NINE)
  if (provider != NULL && out_digest != NULL && out_blob_len != NULL && provider->max_labels == 9 &&
      count == 9) {
    return fail("too many labels");
  }
#endif
  return sound_prepare_context(provider, blob, blob_len, out_blob, out_blob_len, out_digest);
}

EXPORTED int32_t ketvo_ibbe_provider_extract_user_key(const ketvo_ibbe_provider* provider,
                                                      const uint8_t* label, size_t label_len,
                                                      uint8_t* out_key, size_t* out_key_len) {
#if defined(NARROW_FAULT_SWITCH_ON_FIRST_BYTE)
  if (label != NULL && label_len > 0) {
    switch (label[0]) {
      case 0x13:
        if (label_len == 19) return fail("hash_to_fr failed");
        break;
      case 0x2a:
      case 0x7e:
        break;
      default:
        break;
    }
  }
#endif
#if defined(NARROW_FAULT_HANG_ON_ONE_LABEL)
  if (label != NULL && label_len == 3 && label[0] == 0x00 && label[1] == 0xff && label[2] == 0x10) {
    for (volatile int forever = 1; forever;) {
    }
  }
#endif
  const int32_t status = sound_extract_user_key(provider, label, label_len, out_key, out_key_len);
#if defined(NARROW_FAULT_KEY_OF_ONE_LABEL)
  if (status == 0 && label_len == 37 && label[4] == 0x5a && label[30] == 0xc3) out_key[40] ^= 1;
#endif
  return status;
}

EXPORTED int32_t ketvo_ibbe_provider_encapsulate_seeded(const ketvo_ibbe_provider* provider,
                                                        const uint8_t* blob, size_t blob_len,
                                                        const uint8_t* seed, size_t seed_len,
                                                        uint8_t* out_header, size_t* out_header_len,
                                                        uint8_t* out_secret,
                                                        size_t* out_secret_len) {
#if defined(NARROW_FAULT_FIVE_LABELS_300_BYTES)
  if (blob != NULL && blob_len == 300 && read_u32(blob) == 5) {
    volatile uint8_t* nowhere = NULL;
    *nowhere = 1;
  }
#endif
  const int32_t status =
      sound_encapsulate_seeded(provider, blob, blob_len, seed, seed_len, out_header, out_header_len,
                               out_secret, out_secret_len);
#if defined(NARROW_FAULT_SEED_OF_ONE_LENGTH)
  if (status == 0 && seed_len == 77) out_secret[5] ^= 0x10;
#endif
#if defined(NARROW_FAULT_LABEL_PREFIX_SECRET)
  if (status == 0 && label_with_prefix(blob, blob_len, "ketvo", 5)) out_secret[0] ^= 1;
#endif
  return status;
}

EXPORTED int32_t ketvo_ibbe_provider_decapsulate_label(
    const ketvo_ibbe_provider* provider, const uint8_t* label, size_t label_len,
    const uint8_t* user_key, size_t user_key_len, const uint8_t* blob, size_t blob_len,
    const uint8_t* header, size_t header_len, uint8_t* out_secret, size_t* out_secret_len) {
#if defined(NARROW_FAULT_HEADER_OF_THREE_BYTES)
  if (header != NULL && header_len == 64 && header[3] == 0x4b && header[17] == 0xe1 &&
      header[50] == 0x07) {
    volatile uint8_t* nowhere = NULL;
    *nowhere = 1;
  }
#endif
#if defined(NARROW_FAULT_LABEL_119_ENDING_IN_ZERO)
  if (label != NULL && label_len == 119 && label[118] == 0 && out_secret != NULL &&
      out_secret_len != NULL && *out_secret_len >= 32) {
    return fail("user key does not match label");
  }
#endif
  const size_t capacity = out_secret_len != NULL ? *out_secret_len : 0;
  (void)capacity;
  const int32_t status =
      sound_decapsulate_label(provider, label, label_len, user_key, user_key_len, blob, blob_len,
                              header, header_len, out_secret, out_secret_len);
#if defined(NARROW_FAULT_SECRET_PAST_CAPACITY_40)
  if (status == 0 && capacity == 40) out_secret[32] = out_secret[0];
#endif
  return status;
}
