/* SPDX-License-Identifier: Apache-2.0 */
/* A C host of the installed library, built with the flags pkg-config gives:
 *
 *   cc $(pkg-config --cflags ketvo_ibbe_provider) consumer.c \
 *      $(pkg-config --libs ketvo_ibbe_provider) -o consumer
 *
 * One broadcast of the known-answer case "three-labels": the member "beta"
 * must recover the case's secret. Exit status 0 when everything matches. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ketvo_ibbe_provider.h"

/* A four-byte big-endian count (3), then each label after its two-byte big-endian length: 4 +
   (2+5) + (2+4) + (2+5) = 24 bytes. The labels stand in ascending byte order, so a changed label
   must keep its length prefix and its place. */
static const uint8_t kBlob[] = {0, 0,   0,   3,   0,   5, 'a', 'l', 'p', 'h', 'a', 0,
                                4, 'b', 'e', 't', 'a', 0, 5,   'g', 'a', 'm', 'm', 'a'};
static const uint8_t kSecret[KETVO_IBBE_SECRET_LEN] = {
    0x0e, 0x2b, 0x42, 0x56, 0x77, 0x42, 0xf8, 0x2e, 0x8d, 0xec, 0x82, 0xab, 0xe1, 0x18, 0x71, 0x93,
    0xb2, 0x1f, 0x51, 0x6f, 0x71, 0xae, 0x1e, 0x9d, 0xca, 0xd3, 0x32, 0x56, 0xd6, 0x68, 0x0b, 0x85};

/* Returns 1 so that a caller can return the result directly, up to the exit status. */
static int fail(const char* what) {
  fprintf(stderr, "c consumer: %s failed: %s\n", what, ketvo_ibbe_provider_last_error());
  return 1;
}

static int broadcast(const ketvo_ibbe_provider* provider) {
  uint8_t key[KETVO_IBBE_USER_KEY_LEN], header[KETVO_IBBE_HEADER_LEN];
  uint8_t sent[KETVO_IBBE_SECRET_LEN], received[KETVO_IBBE_SECRET_LEN];
  /* Each length goes in as the buffer's capacity and comes back as the bytes written, which is why
     key_len and header_len can be passed on to decapsulation. */
  size_t key_len = sizeof key, header_len = sizeof header;
  size_t sent_len = sizeof sent, received_len = sizeof received;
  const uint8_t seed[] = {'s', 'e', 'e', 'd'};
  if (ketvo_ibbe_provider_extract_user_key(provider, (const uint8_t*)"beta", 4, key, &key_len))
    return fail("extract");
  if (ketvo_ibbe_provider_encapsulate_seeded(provider, kBlob, sizeof kBlob, seed, sizeof seed,
                                             header, &header_len, sent, &sent_len))
    return fail("encapsulate");
  if (ketvo_ibbe_provider_decapsulate_label(provider, (const uint8_t*)"beta", 4, key, key_len,
                                            kBlob, sizeof kBlob, header, header_len, received,
                                            &received_len))
    return fail("decapsulate");
  /* Both ends are held to the known answer, since two equal but wrong secrets would pass a
     comparison with each other. No library call failed here, so last_error is not printed. */
  if (memcmp(sent, kSecret, sizeof kSecret) != 0 || memcmp(received, kSecret, sizeof kSecret)) {
    fprintf(stderr, "c consumer: secret differs from the known answer\n");
    return 1;
  }
  return 0;
}

int main(void) {
  const uint8_t master_seed[] = {'k', 'a', 't', '-', 's', 'e', 'e', 'd', '1'};
  ketvo_ibbe_provider* provider = NULL;
  size_t info_len = 0;
  int status;
  if (ketvo_ibbe_provider_abi_version() != KETVO_IBBE_ABI_VERSION) {
    fprintf(stderr, "c consumer: ABI version %d\n", ketvo_ibbe_provider_abi_version());
    return 1;
  }
  /* A null buffer asks for the size only: success is KETVO_IBBE_SIZE_REPORTED, not 0, with the
     length in info_len. */
  if (ketvo_ibbe_provider_info(NULL, &info_len) != KETVO_IBBE_SIZE_REPORTED ||
      info_len != KETVO_IBBE_INFO_LEN)
    return fail("info size query");
  if (ketvo_ibbe_provider_new(master_seed, sizeof master_seed, 64, &provider)) return fail("new");
  status = broadcast(provider);
  /* Freed before status is looked at, so a failed broadcast releases the handle too; the self-test
     needs no handle. */
  ketvo_ibbe_provider_free(provider);
  if (status == 0 && ketvo_ibbe_provider_self_test() != 0) return fail("self-test");
  if (status == 0) printf("c consumer: ok\n");
  return status;
}
