/* SPDX-License-Identifier: Apache-2.0 */
/* ketvo_ibbe_provider.h - exact reference backend of the Delerablée identity-based
 * broadcast key encapsulation over the BLS12-381 scalar field.
 *
 * Every group element is carried as its exponent in Fr, so this backend is a
 * conformance oracle, not a way to protect data: any holder of a user key can
 * derive the master exponent.
 *
 * Conventions shared by every function:
 *  - Statuses: KETVO_IBBE_OK (0), KETVO_IBBE_SIZE_REPORTED (1), KETVO_IBBE_FAILURE (-1).
 *  - Each output buffer comes with an in/out length: a null buffer gets the
 *    required size written to its length and status 1; a capacity below the
 *    required size gets the required size written and -1 without a message;
 *    otherwise the result is written at the start of the buffer, no byte past
 *    it is touched, and the length is set to the number of bytes written.
 *  - Input byte strings are a pointer and a length; required pointers must be
 *    non-null even when the length is zero.
 *  - After a -1 (other than a too-small buffer), ketvo_ibbe_provider_last_error
 *    gives the reason. The text is one buffer for the whole process.
 *  - A handle is only read by the operations that take it, so one handle may be
 *    shared by any number of threads; ketvo_ibbe_provider_free must not overlap
 *    another call on the same handle.
 */
#ifndef KETVO_IBBE_PROVIDER_H
#define KETVO_IBBE_PROVIDER_H

#include <stddef.h>
#include <stdint.h>

#if defined(KETVO_IBBE_BUILDING_LIBRARY)
#define KETVO_IBBE_API __attribute__((visibility("default")))
#else
#define KETVO_IBBE_API
#endif

/* The functions never throw; C++11 and later hosts see that as noexcept,
 * older C++ and C hosts see plain declarations. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define KETVO_IBBE_NOEXCEPT noexcept
#else
#define KETVO_IBBE_NOEXCEPT
#endif

#if defined(__cplusplus)
extern "C" {
#endif

#define KETVO_IBBE_ABI_VERSION 27

#define KETVO_IBBE_OK 0
#define KETVO_IBBE_SIZE_REPORTED 1
#define KETVO_IBBE_FAILURE (-1)

#define KETVO_IBBE_INFO_LEN 261
#define KETVO_IBBE_USER_KEY_LEN 64
#define KETVO_IBBE_HEADER_LEN 64
#define KETVO_IBBE_SECRET_LEN 32
#define KETVO_IBBE_DIGEST_LEN 32

/* Opaque provider handle: the master exponent and the label bound of one
 * master seed. Created by ketvo_ibbe_provider_new, released by
 * ketvo_ibbe_provider_free, never changed in between. */
typedef struct ketvo_ibbe_provider ketvo_ibbe_provider;

/* ketvo_ibbe_provider_abi_version returns KETVO_IBBE_ABI_VERSION (27). */
KETVO_IBBE_API int ketvo_ibbe_provider_abi_version(void) KETVO_IBBE_NOEXCEPT;

/* ketvo_ibbe_provider_last_error returns the process-wide error text: never
 * null, always the same address, always NUL-terminated, empty until the first
 * failure that gives a reason, never cleared by a later success. */
KETVO_IBBE_API const char* ketvo_ibbe_provider_last_error(void) KETVO_IBBE_NOEXCEPT;

/* ketvo_ibbe_provider_info copies the 261-byte JSON description to |out|,
 * without a terminating NUL. A null |out_len| returns -1 and writes nothing,
 * not even the error text; a too-small capacity writes no message either. */
KETVO_IBBE_API int32_t ketvo_ibbe_provider_info(char* out, size_t* out_len) KETVO_IBBE_NOEXCEPT;

/* ketvo_ibbe_provider_new derives a handle from |master_seed| (at least one
 * byte) and stores |max_labels|, the largest context that
 * ketvo_ibbe_provider_prepare_context accepts. On success writes the handle to
 * |*out_provider| and returns 0; on failure returns -1 and leaves
 * |*out_provider| untouched. Never returns 1. */
KETVO_IBBE_API int32_t
ketvo_ibbe_provider_new(const uint8_t* master_seed, size_t master_seed_len, uint32_t max_labels,
                        ketvo_ibbe_provider** out_provider) KETVO_IBBE_NOEXCEPT;

/* ketvo_ibbe_provider_free releases |provider|; null is ignored. */
KETVO_IBBE_API void ketvo_ibbe_provider_free(ketvo_ibbe_provider* provider) KETVO_IBBE_NOEXCEPT;

/* ketvo_ibbe_provider_prepare_context validates the labels blob |blob| (a
 * 4-byte big-endian count, then per label a 2-byte big-endian length of 1 to
 * 65535 and the label's bytes, labels strictly increasing in byte order),
 * requires 1 to max_labels labels, copies the blob unchanged to |out_blob|
 * and writes its 32-byte context digest to |out_digest| (required, also for a
 * size query). The blob is checked before the size of |out_blob| is settled.
 * If the digest fails after the copy was made, the copy stays behind -1. */
KETVO_IBBE_API int32_t ketvo_ibbe_provider_prepare_context(const ketvo_ibbe_provider* provider,
                                                           const uint8_t* blob, size_t blob_len,
                                                           uint8_t* out_blob, size_t* out_blob_len,
                                                           uint8_t* out_digest) KETVO_IBBE_NOEXCEPT;

/* ketvo_ibbe_provider_extract_user_key writes the 64-byte user key x||d of
 * |label| (any bytes, possibly empty) to |out_key|. */
KETVO_IBBE_API int32_t ketvo_ibbe_provider_extract_user_key(
    const ketvo_ibbe_provider* provider, const uint8_t* label, size_t label_len, uint8_t* out_key,
    size_t* out_key_len) KETVO_IBBE_NOEXCEPT;

/* ketvo_ibbe_provider_encapsulate_seeded writes the 64-byte header c1||c2 and
 * the 32-byte secret for the labels blob |context| and the caller's |seed|
 * (may be empty, pointer still required). Deterministic in (handle, blob,
 * seed). Sizes are settled header first, then secret, before the blob is
 * parsed. Any blob that parses is accepted, also one without labels. */
KETVO_IBBE_API int32_t ketvo_ibbe_provider_encapsulate_seeded(
    const ketvo_ibbe_provider* provider, const uint8_t* context, size_t context_len,
    const uint8_t* seed, size_t seed_len, uint8_t* out_header, size_t* out_header_len,
    uint8_t* out_secret, size_t* out_secret_len) KETVO_IBBE_NOEXCEPT;

/* ketvo_ibbe_provider_decapsulate_label recovers the 32-byte secret of
 * |header| as the member |label| of |context|, with that member's 64-byte
 * |user_key|. The key must belong to the label and the label must be in the
 * blob; the header and the key's d half are not authenticated, so a tampered
 * one yields status 0 and a different secret. */
KETVO_IBBE_API int32_t ketvo_ibbe_provider_decapsulate_label(
    const ketvo_ibbe_provider* provider, const uint8_t* label, size_t label_len,
    const uint8_t* user_key, size_t user_key_len, const uint8_t* context, size_t context_len,
    const uint8_t* header, size_t header_len, uint8_t* out_secret,
    size_t* out_secret_len) KETVO_IBBE_NOEXCEPT;

/* ketvo_ibbe_provider_self_test runs one broadcast with fixed inputs through
 * the functions above and returns 0 when the member recovers the secret, -1
 * otherwise. A pass leaves the error text as it was. */
KETVO_IBBE_API int32_t ketvo_ibbe_provider_self_test(void) KETVO_IBBE_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#endif /* KETVO_IBBE_PROVIDER_H */
