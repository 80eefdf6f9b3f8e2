/* SPDX-License-Identifier: Apache-2.0 */
/* A C host linked with the static archive whose own start-up code runs a
 * whole broadcast before main(): the self-test, then the known-answer case
 * "three-labels" (a handle, the member "beta"'s user key, the prepared
 * context, the header and both ends' secret). The constructor has the
 * highest priority a program may take, so it runs before any initialiser of
 * the archive would; the library must be right from its first instruction,
 * with nothing of its own run at load time.
 *
 *   cc start_up_consumer.c $(pkg-config --static --libs ketvo_ibbe_provider)
 *
 * Exit status 0 when every call of the constructor succeeded and matched. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ketvo_ibbe_provider.h"

static const uint8_t kBlob[] = {0, 0,   0,   3,   0,   5, 'a', 'l', 'p', 'h', 'a', 0,
                                4, 'b', 'e', 't', 'a', 0, 5,   'g', 'a', 'm', 'm', 'a'};
static const uint8_t kSecret[KETVO_IBBE_SECRET_LEN] = {
    0x0e, 0x2b, 0x42, 0x56, 0x77, 0x42, 0xf8, 0x2e, 0x8d, 0xec, 0x82, 0xab, 0xe1, 0x18, 0x71, 0x93,
    0xb2, 0x1f, 0x51, 0x6f, 0x71, 0xae, 0x1e, 0x9d, 0xca, 0xd3, 0x32, 0x56, 0xd6, 0x68, 0x0b, 0x85};

/* What the constructor found: the step that failed, or null. */
static const char* g_failed_step = "the constructor did not run";
static char g_error[256];

static const char* fail(const char* step) {
  snprintf(g_error, sizeof g_error, "%s", ketvo_ibbe_provider_last_error());
  return step;
}

static const char* broadcast(const ketvo_ibbe_provider* provider) {
  uint8_t key[KETVO_IBBE_USER_KEY_LEN], header[KETVO_IBBE_HEADER_LEN];
  uint8_t copy[sizeof kBlob], digest[KETVO_IBBE_DIGEST_LEN];
  uint8_t sent[KETVO_IBBE_SECRET_LEN], received[KETVO_IBBE_SECRET_LEN];
  size_t key_len = sizeof key, header_len = sizeof header, copy_len = sizeof copy;
  size_t sent_len = sizeof sent, received_len = sizeof received;
  const uint8_t seed[] = {'s', 'e', 'e', 'd'};
  if (ketvo_ibbe_provider_extract_user_key(provider, (const uint8_t*)"beta", 4, key, &key_len))
    return fail("extract_user_key");
  if (ketvo_ibbe_provider_prepare_context(provider, kBlob, sizeof kBlob, copy, &copy_len, digest))
    return fail("prepare_context");
  if (ketvo_ibbe_provider_encapsulate_seeded(provider, copy, copy_len, seed, sizeof seed, header,
                                             &header_len, sent, &sent_len))
    return fail("encapsulate_seeded");
  if (ketvo_ibbe_provider_decapsulate_label(provider, (const uint8_t*)"beta", 4, key, key_len, copy,
                                            copy_len, header, header_len, received, &received_len))
    return fail("decapsulate_label");
  if (memcmp(sent, kSecret, sizeof kSecret) != 0) return "the sent secret (not the known answer)";
  if (memcmp(received, kSecret, sizeof kSecret) != 0) return "the received secret";
  return NULL;
}

__attribute__((constructor(101))) static void broadcast_before_main(void) {
  const uint8_t master_seed[] = {'k', 'a', 't', '-', 's', 'e', 'e', 'd', '1'};
  ketvo_ibbe_provider* provider = NULL;
  if (ketvo_ibbe_provider_self_test() != 0) {
    g_failed_step = fail("self_test");
    return;
  }
  if (ketvo_ibbe_provider_new(master_seed, sizeof master_seed, 64, &provider) != 0) {
    g_failed_step = fail("new");
    return;
  }
  g_failed_step = broadcast(provider);
  ketvo_ibbe_provider_free(provider);
}

int main(void) {
  if (g_failed_step != NULL) {
    fprintf(stderr, "start-up consumer: %s failed before main: %s\n", g_failed_step, g_error);
    return 1;
  }
  printf("start-up consumer: ok\n");
  return 0;
}
