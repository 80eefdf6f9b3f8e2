/* SPDX-License-Identifier: Apache-2.0 */
/* A stand-in for a candidate's heap use, loaded with dlopen by the heap
   refusal test: each function makes a known number of allocation requests,
   gives up at the first one refused, and frees every block it got. */
#include <openssl/crypto.h>
#include <stdlib.h>

#define MAX_BLOCKS 64

static void free_all(void** blocks, unsigned n) {
  for (unsigned i = 0; i < n; ++i) free(blocks[i]);
}

/* request makes the |i|-th request of allocate_blocks, through the heap's
   entry points in turn; the realloc grows a block of its own request. */
static void* request(unsigned i) {
  void* p = NULL;
  switch (i % 6) {
    case 0:
      return malloc(24);
    case 1:
      return calloc(3, 8);
    case 2:
      return posix_memalign(&p, 64, 100) == 0 ? p : NULL;
    case 3:
      return aligned_alloc(32, 96);
    case 4:
      return reallocarray(NULL, 5, 8);
    default:
      return realloc(NULL, 4000);
  }
}

/* allocate_blocks makes |k| requests (at most MAX_BLOCKS); 0 when each was
   granted, -1 at the first refused. */
int allocate_blocks(unsigned k) {
  void* blocks[MAX_BLOCKS];
  if (k > MAX_BLOCKS) return -1;
  for (unsigned i = 0; i < k; ++i) {
    blocks[i] = request(i);
    if (blocks[i] == NULL) {
      free_all(blocks, i);
      return -1;
    }
  }
  free_all(blocks, k);
  return 0;
}

/* allocate_openssl_blocks makes |k| requests through OpenSSL's allocator. */
int allocate_openssl_blocks(unsigned k) {
  void* blocks[MAX_BLOCKS];
  if (k > MAX_BLOCKS) return -1;
  for (unsigned i = 0; i < k; ++i) {
    blocks[i] = i % 2 == 0 ? OPENSSL_malloc(40) : OPENSSL_zalloc(56);
    if (blocks[i] == NULL) {
      for (unsigned j = 0; j < i; ++j) OPENSSL_free(blocks[j]);
      return -1;
    }
  }
  for (unsigned i = 0; i < k; ++i) OPENSSL_free(blocks[i]);
  return 0;
}

/* grow_block makes one request, a realloc of |*block| to |size| bytes;
 *block changes only when it is granted. */
int grow_block(void** block, size_t size) {
  void* grown = realloc(*block, size);
  if (grown == NULL) return -1;
  *block = grown;
  return 0;
}
