/* SPDX-License-Identifier: Apache-2.0 */
/* independent_provider.c - a second backend of the family, written on its own
 * in plain C over OpenSSL big numbers, without any of this project's library
 * code. The conformance tests load it beside the reference: a sound backend
 * that the checker must pass, and the sound-but-different variants of it
 * that a checker must pass too.
 *
 * It is built the plain way: one BN_CTX per field operation, BN_div for the
 * reduction of a hash, BN_mod_inverse, SHA256_Init/Update/Final, and a labels
 * parser whose two arrays are sized from the count field, so a huge count in
 * a short blob answers "alloc fail" when the heap refuses the arrays.
 *
 * Variants, one per build (-DINDEPENDENT_VARIANT_<NAME>):
 *   OWN_SEMANTICS      declares other header and user key semantics
 *   EIGHTH_MEMBER      the description carries an eighth member, "version"
 *   BLOB_SIZED_ARRAYS  the parser sizes its arrays by what the blob can hold
 *   SLOW               every identity hash takes INDEPENDENT_SLOW_MICROSECONDS
 *                      longer, as a backend with real group operations would
 *   LOCKED_ERROR_TEXT  failures write the error text under a lock, with
 *                      snprintf
 *   ONE_BLOCK_PER_CALL a call takes its parser arrays and its encapsulation
 *                      input from one heap block
 *   COPIES_BLOB        each call parses and digests a heap copy of the blob
 *   PIVOT_BY_BYTES     decapsulation compares x as encoded bytes and finds the
 *                      pivot by its length and bytes alone
 *   OWN_LAYOUT         header c2||c1 and user key d||x, with own semantics:
 *                      other bytes, the same round trips
 *   REFUSES_NON_DECODABLE  with own semantics, decapsulation refuses a key or
 *                      header half that is not below r, as a curve backend
 *                      refuses bytes that do not decode as a group element
 *   CACHED_LABEL_HASHES  identity hashes of short labels are kept in a
 *                      process-wide table under a lock, until unload
 *   QUADRATIC          encapsulation and decapsulation expand the product of
 *                      (X + H(label)) into its coefficients and evaluate it
 *                      at gamma, as a backend that holds only the powers of
 *                      gamma must: a cost that grows as the square of the
 *                      labels
 *   KEEPS_A_POOL       the first handle opens a random source and starts two
 *                      worker threads, kept until the library is unloaded
 *   EVP_DIGEST         the context digest goes through EVP, whose context is
 *                      allocated on each call: out of memory, a preparation
 *                      fails in its digest step after writing its copy
 */
#define _POSIX_C_SOURCE 200809L
/* The SHA256_Init family is what this backend uses, as older backends do. */
#define OPENSSL_API_COMPAT 10101

#include <openssl/bn.h>
#include <openssl/sha.h>
#if defined(INDEPENDENT_VARIANT_EVP_DIGEST)
#include <openssl/evp.h>
#endif
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(INDEPENDENT_VARIANT_LOCKED_ERROR_TEXT) || \
    defined(INDEPENDENT_VARIANT_CACHED_LABEL_HASHES) || defined(INDEPENDENT_VARIANT_KEEPS_A_POOL)
#include <pthread.h>
#endif
#if defined(INDEPENDENT_VARIANT_KEEPS_A_POOL)
#include <fcntl.h>
#include <unistd.h>
#endif

#define KETVO_IBBE_BUILDING_LIBRARY
#include "ketvo_ibbe_provider.h"

#if defined(INDEPENDENT_VARIANT_OWN_LAYOUT) || defined(INDEPENDENT_VARIANT_REFUSES_NON_DECODABLE)
#define INDEPENDENT_VARIANT_OWN_SEMANTICS
#endif

#if defined(INDEPENDENT_VARIANT_OWN_LAYOUT)
/* Where each half sits in a user key and a header. */
#define KEY_X_AT 32
#define KEY_D_AT 0
#define HEADER_C1_AT 32
#define HEADER_C2_AT 0
#else
#define KEY_X_AT 0
#define KEY_D_AT 32
#define HEADER_C1_AT 0
#define HEADER_C2_AT 32
#endif

#if defined(INDEPENDENT_VARIANT_SLOW) && !defined(INDEPENDENT_SLOW_MICROSECONDS)
#define INDEPENDENT_SLOW_MICROSECONDS 300
#endif

/* ---- description and error text ---------------------------------------- */

#if defined(INDEPENDENT_VARIANT_OWN_SEMANTICS)
#define HEADER_SEMANTICS "independent: c1||c2 as G1 points"
#define USER_KEY_SEMANTICS "independent: x||d as G2 point"
#else
#define HEADER_SEMANTICS "c1||c2 big-endian Fr exponents"
#define USER_KEY_SEMANTICS "x||d big-endian Fr"
#endif

#if defined(INDEPENDENT_VARIANT_EIGHTH_MEMBER)
#define DESCRIPTION_TAIL ",\"version\":\"1.0.0\"}"
#else
#define DESCRIPTION_TAIL "}"
#endif

static const char kDescription[] =
    "{\"provider_name\":\"ketvo_ibbe_exact_reference\","
    "\"family_id\":\"ibbe_delerablee_bls12_381_mcl_v1\","
    "\"backend\":\"native_exact_bignum_reference\","
    "\"header_semantics\":\"" HEADER_SEMANTICS
    "\","
    "\"user_key_semantics\":\"" USER_KEY_SEMANTICS
    "\","
    "\"header_len\":64,\"secret_len\":32" DESCRIPTION_TAIL;
#define DESCRIPTION_LEN (sizeof kDescription - 1)

#if !defined(INDEPENDENT_VARIANT_OWN_SEMANTICS) && !defined(INDEPENDENT_VARIANT_EIGHTH_MEMBER)
_Static_assert(DESCRIPTION_LEN == 261, "the description is 261 bytes");
#endif

/* The process-wide error text: empty at load, overwritten by each failure
 * that gives a reason, never cleared. */
static char g_err[256];

#if defined(INDEPENDENT_VARIANT_LOCKED_ERROR_TEXT)
static pthread_mutex_t g_err_lock = PTHREAD_MUTEX_INITIALIZER;
#endif

/* fail writes |message| and its NUL from the first byte of the error text and
 * returns -1; the bytes after the NUL keep what they held. */
static int32_t fail(const char* message) {
#if defined(INDEPENDENT_VARIANT_LOCKED_ERROR_TEXT)
  pthread_mutex_lock(&g_err_lock);
  snprintf(g_err, sizeof g_err, "%s", message);
  pthread_mutex_unlock(&g_err_lock);
#else
  memcpy(g_err, message, strlen(message) + 1);
#endif
  return -1;
}

/* ---- the scalar field ----------------------------------------------------- */

static const char kModulusHex[] =
    "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";

typedef int (*bn_mod_op)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*);

/* mod_op stores a new number op(a, b) mod m in |out|; |out| is written only
 * on success. */
static int mod_op(bn_mod_op op, BIGNUM** out, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == NULL) return -1;
  BIGNUM* result = BN_new();
  if (result == NULL) {
    BN_CTX_free(ctx);
    return -1;
  }
  const int ok = op(result, a, b, m, ctx);
  BN_CTX_free(ctx);
  if (!ok) {
    BN_free(result);
    return -1;
  }
  *out = result;
  return 0;
}

static int mod_add(BIGNUM** out, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
  return mod_op(BN_mod_add, out, a, b, m);
}

static int mod_sub(BIGNUM** out, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
  return mod_op(BN_mod_sub, out, a, b, m);
}

static int mod_mul(BIGNUM** out, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
  return mod_op(BN_mod_mul, out, a, b, m);
}

/* multiply_into replaces |*acc| by (*acc · f) mod m; |*acc| stays on failure. */
static int multiply_into(BIGNUM** acc, const BIGNUM* f, const BIGNUM* m) {
  BIGNUM* product = NULL;
  if (mod_mul(&product, *acc, f, m) != 0) return -1;
  BN_clear_free(*acc);
  *acc = product;
  return 0;
}

/* mod_inverse fails when a is 0 modulo the prime m. */
static int mod_inverse(BIGNUM** out, const BIGNUM* a, const BIGNUM* m) {
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == NULL) return -1;
  BIGNUM* result = BN_mod_inverse(NULL, a, m, ctx);
  BN_CTX_free(ctx);
  if (result == NULL) return -1;
  *out = result;
  return 0;
}

/* mod_neg replaces a by (m - a) mod m. */
static int mod_neg(BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  BIGNUM* m_copy = BN_dup(m);
  if (m_copy == NULL) return -1;
  const int ok = BN_mod_sub(a, m_copy, a, m, ctx);
  BN_free(m_copy);
  return ok ? 0 : -1;
}

/* bn_to_32 writes a as 32 big-endian bytes; fails above 256 bits. */
static int bn_to_32(const BIGNUM* a, uint8_t out[32]) {
  const int bits = BN_num_bits(a);
  if (bits > 256) return -1;
  const int n = (bits + 7) / 8;
  memset(out, 0, 32);
  BN_bn2bin(a, out + 32 - n);
  return 0;
}

/* bn_from_32 reads 32 big-endian bytes, unreduced; null on allocation
 * failure only. */
static BIGNUM* bn_from_32(const uint8_t in[32]) { return BN_bin2bn(in, 32, NULL); }

#if defined(INDEPENDENT_VARIANT_REFUSES_NON_DECODABLE)
/* decodes: both 32-byte halves of a key or header are below r, as a curve
 * backend's points must lie on the curve. */
static int decodes(const uint8_t value[64]) {
  static const uint8_t kModulus[32] = {0x73, 0xed, 0xa7, 0x53, 0x29, 0x9d, 0x7d, 0x48,
                                       0x33, 0x39, 0xd8, 0x08, 0x09, 0xa1, 0xd8, 0x05,
                                       0x53, 0xbd, 0xa4, 0x02, 0xff, 0xfe, 0x5b, 0xfe,
                                       0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01};
  return memcmp(value, kModulus, 32) < 0 && memcmp(value + 32, kModulus, 32) < 0;
}
#endif

#if defined(INDEPENDENT_VARIANT_QUADRATIC)
/* expanded_product stores prod (x + roots[i]) mod m in |product|, computed
 * through the coefficients of prod (X + roots[i]) (n * (n + 1) / 2 products)
 * and Horner's rule at x, and the constant coefficient, prod roots[i], in
 * |constant| when it is not null. Nothing is written on failure. */
static int expanded_product(const BIGNUM* x, BIGNUM* const* roots, size_t n, const BIGNUM* m,
                            BIGNUM** product, BIGNUM** constant) {
  BIGNUM** coef = (BIGNUM**)calloc(n + 1, sizeof *coef);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* t = BN_new();
  BIGNUM* acc = NULL;
  BIGNUM* c0 = NULL;
  int status = -1;
  if (coef == NULL || ctx == NULL || t == NULL) goto done;
  for (size_t k = 0; k <= n; ++k) {
    coef[k] = BN_new();
    if (coef[k] == NULL) goto done;
  }
  if (!BN_one(coef[0])) goto done;
  for (size_t i = 0; i < n; ++i) {
    /* Times (X + roots[i]), from the top coefficient down. */
    for (size_t k = i + 1; k > 0; --k) {
      if (!BN_mod_mul(t, coef[k], roots[i], m, ctx) ||
          !BN_mod_add(coef[k], coef[k - 1], t, m, ctx)) {
        goto done;
      }
    }
    if (!BN_mod_mul(coef[0], coef[0], roots[i], m, ctx)) goto done;
  }
  acc = BN_dup(coef[n]);
  if (acc == NULL) goto done;
  for (size_t k = n; k-- > 0;) {
    if (!BN_mod_mul(acc, acc, x, m, ctx) || !BN_mod_add(acc, acc, coef[k], m, ctx)) goto done;
  }
  if (constant != NULL && (c0 = BN_dup(coef[0])) == NULL) goto done;
  if (constant != NULL) *constant = c0;
  c0 = NULL;
  *product = acc;
  acc = NULL;
  status = 0;
done:
  if (coef != NULL) {
    for (size_t k = 0; k <= n; ++k) BN_clear_free(coef[k]);
  }
  free((void*)coef);
  BN_CTX_free(ctx);
  BN_clear_free(t);
  BN_clear_free(acc);
  BN_free(c0);
  return status;
}

/* make_roots makes the array of |count| identity hashes that
 * expanded_product takes. */
static int make_roots(BIGNUM*** roots, size_t count) {
  *roots = (BIGNUM**)calloc(count == 0 ? 1 : count, sizeof **roots);
  return *roots == NULL ? fail("alloc fail") : 0;
}

/* free_roots releases the first |n| entries of |roots| and the array. */
static void free_roots(BIGNUM** roots, size_t n) {
  if (roots != NULL) {
    for (size_t i = 0; i < n; ++i) BN_free(roots[i]);
  }
  free((void*)roots);
}
#endif

/* ---- hashing to the field ------------------------------------------------ */

static const char kGammaTag[] = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/GAMMA/v27";
static const char kIdentityTag[] = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/H-ID/v27";
static const char kEncapTag[] = "KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/ENCAP/v27";

/* sha256_of digests up to three pieces (a null piece is skipped). */
static int sha256_of(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len,
                     const uint8_t* c, size_t c_len, uint8_t out[32]) {
  SHA256_CTX sha;
  if (!SHA256_Init(&sha)) return -1;
  if (a != NULL && !SHA256_Update(&sha, a, a_len)) return -1;
  if (b != NULL && !SHA256_Update(&sha, b, b_len)) return -1;
  if (c != NULL && !SHA256_Update(&sha, c, c_len)) return -1;
  return SHA256_Final(out, &sha) ? 0 : -1;
}

/* expand_message_xmd: RFC 9380 section 5.3.1 with SHA-256 and 64 output
 * bytes, so ell is 2. */
static int expand_message_xmd(const uint8_t* msg, size_t msg_len, const uint8_t* dst,
                              size_t dst_len, uint8_t uniform[64]) {
  if (dst_len > 255) return -1;
  uint8_t dst_prime[256];
  memcpy(dst_prime, dst, dst_len);
  dst_prime[dst_len] = (uint8_t)dst_len;
  const size_t dst_prime_len = dst_len + 1;

  static const uint8_t kZeroPad[64] = {0};
  /* l_i_b_str (64 as two bytes) and I2OSP(0, 1). */
  static const uint8_t kAfterMsg[3] = {0x00, 0x40, 0x00};
  uint8_t b0[32];
  SHA256_CTX sha;
  if (!SHA256_Init(&sha) || !SHA256_Update(&sha, kZeroPad, sizeof kZeroPad) ||
      !SHA256_Update(&sha, msg, msg_len) || !SHA256_Update(&sha, kAfterMsg, sizeof kAfterMsg) ||
      !SHA256_Update(&sha, dst_prime, dst_prime_len) || !SHA256_Final(b0, &sha)) {
    return -1;
  }
  static const uint8_t kOne = 0x01;
  static const uint8_t kTwo = 0x02;
  uint8_t b1[32];
  if (sha256_of(b0, 32, &kOne, 1, dst_prime, dst_prime_len, b1) != 0) return -1;
  uint8_t mixed[32];
  for (int i = 0; i < 32; ++i) mixed[i] = (uint8_t)(b0[i] ^ b1[i]);
  uint8_t b2[32];
  if (sha256_of(mixed, 32, &kTwo, 1, dst_prime, dst_prime_len, b2) != 0) return -1;
  memcpy(uniform, b1, 32);
  memcpy(uniform + 32, b2, 32);
  return 0;
}

#if defined(INDEPENDENT_VARIANT_SLOW)
/* spin_as_a_group_operation holds the thread for the time a real group
 * operation would take. */
static void spin_as_a_group_operation(void) {
  struct timespec start;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const long long budget = (long long)INDEPENDENT_SLOW_MICROSECONDS * 1000;
  do {
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) < budget);
}
#endif

/* hash_to_fr: hash_to_field of RFC 9380 with count 1, L = 64. */
static int hash_to_fr(const uint8_t* msg, size_t msg_len, const char* tag, const BIGNUM* m,
                      BIGNUM** out) {
#if defined(INDEPENDENT_VARIANT_SLOW)
  if (tag == kIdentityTag) spin_as_a_group_operation();
#endif
  uint8_t uniform[64];
  if (expand_message_xmd(msg, msg_len, (const uint8_t*)tag, strlen(tag), uniform) != 0) return -1;
  BIGNUM* v = BN_bin2bn(uniform, sizeof uniform, NULL);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* result = BN_new();
  int status = -1;
  if (v != NULL && ctx != NULL && result != NULL && BN_div(NULL, result, v, m, ctx)) {
    *out = result;
    result = NULL;
    status = 0;
  }
  BN_free(result);
  BN_CTX_free(ctx);
  BN_free(v);
  return status;
}

#if defined(INDEPENDENT_VARIANT_CACHED_LABEL_HASHES)
/* The identity hashes of labels up to kCachedLabelMost bytes, at most
 * kCacheMost of them, in a table that every thread and handle shares under
 * g_cache_lock and that lives until the library is unloaded. */
enum { kCachedLabelMost = 64, kCacheBuckets = 1024, kCacheMost = 4096 };
struct cached_hash {
  struct cached_hash* next;
  size_t len;
  uint8_t label[kCachedLabelMost];
  uint8_t hash[32];
};
static struct cached_hash* g_cache[kCacheBuckets];
static size_t g_cached;
static pthread_mutex_t g_cache_lock = PTHREAD_MUTEX_INITIALIZER;

static size_t cache_bucket(const uint8_t* label, size_t len) {
  uint32_t h = 2166136261u; /* FNV-1a */
  for (size_t i = 0; i < len; ++i) h = (h ^ label[i]) * 16777619u;
  return h % kCacheBuckets;
}

/* cached_hash_of copies the cached hash of |label| to |hash|; 0 when found. */
static int cached_hash_of(const uint8_t* label, size_t len, uint8_t hash[32]) {
  int status = -1;
  pthread_mutex_lock(&g_cache_lock);
  for (const struct cached_hash* e = g_cache[cache_bucket(label, len)]; e != NULL; e = e->next) {
    if (e->len == len && memcmp(e->label, label, len) == 0) {
      memcpy(hash, e->hash, 32);
      status = 0;
      break;
    }
  }
  pthread_mutex_unlock(&g_cache_lock);
  return status;
}

/* keep_hash adds |label|'s hash to the table, unless it is full, holds the
 * label already (another thread was first) or the heap refuses the entry. */
static void keep_hash(const uint8_t* label, size_t len, const uint8_t hash[32]) {
  pthread_mutex_lock(&g_cache_lock);
  const size_t bucket = cache_bucket(label, len);
  int present = 0;
  for (const struct cached_hash* e = g_cache[bucket]; e != NULL && !present; e = e->next) {
    present = e->len == len && memcmp(e->label, label, len) == 0;
  }
  struct cached_hash* e = NULL;
  if (!present && g_cached < kCacheMost) e = (struct cached_hash*)malloc(sizeof *e);
  if (e != NULL) {
    e->len = len;
    memcpy(e->label, label, len);
    memcpy(e->hash, hash, 32);
    e->next = g_cache[bucket];
    g_cache[bucket] = e;
    ++g_cached;
  }
  pthread_mutex_unlock(&g_cache_lock);
}

__attribute__((destructor)) static void release_cache(void) {
  for (size_t b = 0; b < kCacheBuckets; ++b) {
    while (g_cache[b] != NULL) {
      struct cached_hash* e = g_cache[b];
      g_cache[b] = e->next;
      free(e);
    }
  }
  g_cached = 0;
}
#endif

static int identity_hash(const uint8_t* label, size_t len, const BIGNUM* m, BIGNUM** out) {
#if defined(INDEPENDENT_VARIANT_CACHED_LABEL_HASHES)
  uint8_t hash[32];
  if (len <= kCachedLabelMost && cached_hash_of(label, len, hash) == 0) {
    BIGNUM* h = BN_bin2bn(hash, sizeof hash, NULL);
    if (h == NULL) return -1;
    *out = h;
    return 0;
  }
  BIGNUM* h = NULL;
  if (hash_to_fr(label, len, kIdentityTag, m, &h) != 0) return -1;
  if (len <= kCachedLabelMost && bn_to_32(h, hash) == 0) keep_hash(label, len, hash);
  *out = h;
  return 0;
#else
  return hash_to_fr(label, len, kIdentityTag, m, out);
#endif
}

/* ---- the provider handle ---------------------------------------------------- */

struct ketvo_ibbe_provider {
  BIGNUM* modulus;
  BIGNUM* gamma;
  uint32_t max_labels;
};

/* ---- labels blobs ------------------------------------------------------- */

/* A parsed blob: label views into the caller's bytes. |block| is the one heap
 * block of a ONE_BLOCK_PER_CALL build, which also holds |extra|. */
struct labels {
  size_t count;
  const uint8_t** ptrs;
  size_t* lens;
  void* block;
  uint8_t* extra;
};

static void release_labels(struct labels* l) {
  if (l->block != NULL) {
    free(l->block);
  } else {
    free((void*)l->ptrs);
    free(l->lens);
  }
  memset(l, 0, sizeof *l);
}

static uint32_t read_u32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

/* entries_for is the number of entries of each parser array. */
static size_t entries_for(uint32_t count, size_t blob_len) {
  size_t n = count;
#if defined(INDEPENDENT_VARIANT_BLOB_SIZED_ARRAYS)
  /* Every entry the loop records had its two length bytes in the blob. */
  const size_t most = (blob_len - 4) / 2;
  if (n > most) n = most;
#else
  (void)blob_len;
#endif
  return n == 0 ? 1 : n;
}

/* allocate_arrays makes the two zero-filled arrays of |n| entries (and, in a
 * ONE_BLOCK_PER_CALL build, |extra_len| more bytes in the same block). */
static int allocate_arrays(struct labels* l, size_t n, size_t extra_len) {
#if defined(INDEPENDENT_VARIANT_ONE_BLOCK_PER_CALL)
  const size_t entry = sizeof(const uint8_t*) + sizeof(size_t);
  if (n > (SIZE_MAX - extra_len) / entry) return -1;
  l->block = calloc(1, n * entry + extra_len);
  if (l->block == NULL) return -1;
  l->ptrs = (const uint8_t**)l->block;
  l->lens = (size_t*)(void*)(l->ptrs + n);
  l->extra = (uint8_t*)(l->lens + n);
  return 0;
#else
  (void)extra_len;
  l->ptrs = (const uint8_t**)calloc(n, sizeof(const uint8_t*));
  l->lens = (size_t*)calloc(n, sizeof(size_t));
  if (l->ptrs == NULL || l->lens == NULL) {
    free((void*)l->ptrs);
    free(l->lens);
    l->ptrs = NULL;
    l->lens = NULL;
    return -1;
  }
  return 0;
#endif
}

/* label_after: b is strictly greater than a in the canonical order. */
static int label_after(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  const size_t common = a_len < b_len ? a_len : b_len;
  const int c = memcmp(a, b, common);
  if (c != 0) return c < 0;
  return a_len < b_len;
}

/* parse_labels_blob checks |blob| and gives its label views; on failure it
 * writes the message, frees what it made and leaves |out| alone. */
static int parse_labels_blob(const uint8_t* blob, size_t blob_len, size_t extra_len,
                             struct labels* out) {
  if (blob_len < 4) return fail("short labels blob");
  const uint32_t count = read_u32(blob);
  struct labels l = {0};
  if (allocate_arrays(&l, entries_for(count, blob_len), extra_len) != 0) {
    return fail("alloc fail");
  }
  l.count = count;
  size_t pos = 4;
  const char* problem = NULL;
  for (size_t i = 0; i < count && problem == NULL; ++i) {
    if (blob_len - pos < 2) {
      problem = "truncated label length";
      break;
    }
    const size_t len = (size_t)blob[pos] << 8 | blob[pos + 1];
    if (blob_len - pos - 2 < len) {
      problem = "truncated label bytes";
      break;
    }
    l.ptrs[i] = blob + pos + 2;
    l.lens[i] = len;
    if (len == 0) {
      problem = "empty label";
    } else if (i > 0 && !label_after(l.ptrs[i - 1], l.lens[i - 1], l.ptrs[i], len)) {
      problem = "labels blob not canonical";
    }
    pos += 2 + len;
  }
  if (problem == NULL && pos != blob_len) problem = "trailing bytes in labels blob";
  if (problem != NULL) {
    release_labels(&l);
    return fail(problem);
  }
  *out = l;
  return 0;
}

/* compute_context_digest: SHA-256 of the family id, a zero byte and the
 * blob. */
static int compute_context_digest(const uint8_t* blob, size_t blob_len, uint8_t out[32]) {
  /* The 32 characters of the family id, then its NUL as the zero byte. */
  static const uint8_t kFamilyIdAndZero[33] = "ibbe_delerablee_bls12_381_mcl_v1";
#if defined(INDEPENDENT_VARIANT_EVP_DIGEST)
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  const int ok = ctx != NULL && EVP_DigestInit_ex(ctx, EVP_sha256(), NULL) &&
                 EVP_DigestUpdate(ctx, kFamilyIdAndZero, sizeof kFamilyIdAndZero) &&
                 EVP_DigestUpdate(ctx, blob, blob_len) && EVP_DigestFinal_ex(ctx, out, &len);
  EVP_MD_CTX_free(ctx);
  return ok && len == 32 ? 0 : -1;
#else
  return sha256_of(kFamilyIdAndZero, sizeof kFamilyIdAndZero, blob, blob_len, NULL, 0, out);
#endif
}

/* A blob as a call reads it: the caller's bytes, or a heap copy of them in a
 * COPIES_BLOB build. */
struct blob_view {
  const uint8_t* bytes;
  uint8_t* copy;
};

static int view_blob(const uint8_t* blob, size_t len, struct blob_view* view) {
  view->bytes = blob;
  view->copy = NULL;
#if defined(INDEPENDENT_VARIANT_COPIES_BLOB)
  view->copy = (uint8_t*)malloc(len == 0 ? 1 : len);
  if (view->copy == NULL) return fail("alloc fail");
  memcpy(view->copy, blob, len);
  view->bytes = view->copy;
#else
  (void)len;
#endif
  return 0;
}

/* ---- a pool kept until unload ---------------------------------------------- */

#if defined(INDEPENDENT_VARIANT_KEEPS_A_POOL)
/* A random source and two workers, made once for the process by the first
 * handle and kept, as many libraries keep theirs: the workers wait for
 * batches of work that this build never hands them. */
enum { kPoolWorkers = 2 };
static pthread_once_t g_pool_once = PTHREAD_ONCE_INIT;
static pthread_mutex_t g_pool_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_pool_work = PTHREAD_COND_INITIALIZER;
static int g_pool_source = -1;

static void* pool_worker(void* unused) {
  (void)unused;
  pthread_mutex_lock(&g_pool_lock);
  for (;;) pthread_cond_wait(&g_pool_work, &g_pool_lock);
  return NULL;
}

static void start_pool(void) {
  g_pool_source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  for (int i = 0; i < kPoolWorkers; ++i) {
    pthread_t worker;
    if (pthread_create(&worker, NULL, pool_worker, NULL) == 0) pthread_detach(worker);
  }
}
#endif

/* ---- exported: frame and handle ----------------------------------------- */

int ketvo_ibbe_provider_abi_version(void) { return 27; }

const char* ketvo_ibbe_provider_last_error(void) { return g_err; }

int32_t ketvo_ibbe_provider_info(char* out, size_t* out_len) {
  if (out_len == NULL) return -1;
  if (out == NULL) {
    *out_len = DESCRIPTION_LEN;
    return 1;
  }
  if (*out_len < DESCRIPTION_LEN) {
    *out_len = DESCRIPTION_LEN;
    return -1;
  }
  memcpy(out, kDescription, DESCRIPTION_LEN);
  *out_len = DESCRIPTION_LEN;
  return 0;
}

int32_t ketvo_ibbe_provider_new(const uint8_t* master_seed, size_t master_seed_len,
                                uint32_t max_labels, ketvo_ibbe_provider** out_provider) {
  if (master_seed == NULL || master_seed_len == 0 || out_provider == NULL) {
    return fail("invalid args");
  }
#if defined(INDEPENDENT_VARIANT_KEEPS_A_POOL)
  pthread_once(&g_pool_once, start_pool);
#endif
  ketvo_ibbe_provider* p = (ketvo_ibbe_provider*)calloc(1, sizeof *p);
  if (p == NULL) return fail("alloc fail");
  if (BN_hex2bn(&p->modulus, kModulusHex) == 0) {
    free(p);
    return fail("load modulus failed");
  }
  if (hash_to_fr(master_seed, master_seed_len, kGammaTag, p->modulus, &p->gamma) != 0) {
    BN_free(p->modulus);
    free(p);
    return fail("derive gamma failed");
  }
  if (BN_is_zero(p->gamma) && !BN_set_word(p->gamma, 1)) {
    BN_clear_free(p->gamma);
    BN_free(p->modulus);
    free(p);
    return fail("derive gamma failed");
  }
  p->max_labels = max_labels;
  *out_provider = p;
  return 0;
}

void ketvo_ibbe_provider_free(ketvo_ibbe_provider* provider) {
  if (provider == NULL) return;
  BN_free(provider->modulus);
  BN_clear_free(provider->gamma);
  free(provider);
}

/* ---- exported: context preparation -------------------------------------- */

int32_t ketvo_ibbe_provider_prepare_context(const ketvo_ibbe_provider* provider,
                                            const uint8_t* blob, size_t blob_len, uint8_t* out_blob,
                                            size_t* out_blob_len, uint8_t* out_digest) {
  if (provider == NULL || blob == NULL || out_blob_len == NULL || out_digest == NULL) {
    return fail("invalid args");
  }
  struct blob_view view;
  if (view_blob(blob, blob_len, &view) != 0) return -1;
  struct labels l;
  int32_t status = parse_labels_blob(view.bytes, blob_len, 0, &l);
  if (status != 0) goto done;
  const size_t count = l.count;
  release_labels(&l);
  if (count == 0) {
    status = fail("empty context");
  } else if (count > provider->max_labels) {
    status = fail("too many labels");
  } else if (out_blob == NULL) {
    *out_blob_len = blob_len;
    status = 1;
  } else if (*out_blob_len < blob_len) {
    *out_blob_len = blob_len;
    status = -1;
  } else {
    memcpy(out_blob, blob, blob_len);
    *out_blob_len = blob_len;
    status = compute_context_digest(view.bytes, blob_len, out_digest) == 0
                 ? 0
                 : fail("context digest failed");
  }
done:
  free(view.copy);
  return status;
}

/* ---- exported: user keys -------------------------------------------------- */

int32_t ketvo_ibbe_provider_extract_user_key(const ketvo_ibbe_provider* provider,
                                             const uint8_t* label, size_t label_len,
                                             uint8_t* out_key, size_t* out_key_len) {
  if (label == NULL || out_key_len == NULL || provider == NULL) return fail("invalid args");
  if (out_key == NULL) {
    *out_key_len = 64;
    return 1;
  }
  if (*out_key_len < 64) {
    *out_key_len = 64;
    return -1;
  }
  BIGNUM* x = NULL;
  BIGNUM* sum = NULL;
  BIGNUM* d = NULL;
  int32_t status = -1;
  if (identity_hash(label, label_len, provider->modulus, &x) != 0) {
    fail("hash_to_fr failed");
  } else if (mod_add(&sum, provider->gamma, x, provider->modulus) != 0) {
    fail("mod_add failed");
  } else if (BN_is_zero(sum)) {
    fail("gamma + x = 0");
  } else if (mod_inverse(&d, sum, provider->modulus) != 0) {
    fail("inverse failed");
  } else if (bn_to_32(x, out_key + KEY_X_AT) != 0 || bn_to_32(d, out_key + KEY_D_AT) != 0) {
    fail("serialization failed");
  } else {
    *out_key_len = 64;
    status = 0;
  }
  BN_free(x);
  BN_clear_free(sum);
  BN_clear_free(d);
  return status;
}

/* ---- exported: encapsulation ------------------------------------------------ */

int32_t ketvo_ibbe_provider_encapsulate_seeded(const ketvo_ibbe_provider* provider,
                                               const uint8_t* context, size_t context_len,
                                               const uint8_t* seed, size_t seed_len,
                                               uint8_t* out_header, size_t* out_header_len,
                                               uint8_t* out_secret, size_t* out_secret_len) {
  if (provider == NULL || context == NULL || seed == NULL || out_header_len == NULL ||
      out_secret_len == NULL) {
    return fail("invalid args");
  }
  if (out_header == NULL) {
    *out_header_len = 64;
    return 1;
  }
  if (*out_header_len < 64) {
    *out_header_len = 64;
    return -1;
  }
  if (out_secret == NULL) {
    *out_secret_len = 32;
    return 1;
  }
  if (*out_secret_len < 32) {
    *out_secret_len = 32;
    return -1;
  }
  const BIGNUM* r = provider->modulus;
  struct blob_view view;
  if (view_blob(context, context_len, &view) != 0) return -1;
  /* A seed too long to add 32 bytes to cannot be held anyway. */
  const int input_fits = seed_len <= SIZE_MAX - 32;
  const size_t input_len = input_fits ? seed_len + 32 : 0;
  struct labels l = {0};
  uint8_t* input = NULL;
  BIGNUM* p_gamma = NULL;
  BN_CTX* neg_ctx = NULL;
  BIGNUM* k = NULL;
  BIGNUM* c1 = NULL;
  BIGNUM* c2 = NULL;
  int32_t status = -1;
  uint8_t digest[32];
#if defined(INDEPENDENT_VARIANT_QUADRATIC)
  BIGNUM** roots = NULL;
  size_t roots_len = 0;
#endif
#if defined(INDEPENDENT_VARIANT_ONE_BLOCK_PER_CALL)
  if (!input_fits) {
    fail("alloc fail");
    goto done;
  }
  if (parse_labels_blob(view.bytes, context_len, input_len, &l) != 0) goto done;
  input = l.extra;
#else
  if (parse_labels_blob(view.bytes, context_len, 0, &l) != 0) goto done;
#endif
  if (compute_context_digest(view.bytes, context_len, digest) != 0) {
    fail("digest failed");
    goto done;
  }
#if !defined(INDEPENDENT_VARIANT_ONE_BLOCK_PER_CALL)
  input = input_fits ? (uint8_t*)malloc(input_len) : NULL;
  if (input == NULL) {
    fail("alloc fail");
    goto done;
  }
#endif
  memcpy(input, digest, 32);
  if (seed_len != 0) memcpy(input + 32, seed, seed_len);
  p_gamma = BN_new();
  neg_ctx = BN_CTX_new();
  if (p_gamma == NULL || neg_ctx == NULL || !BN_one(p_gamma)) {
    fail("alloc fail");
    goto done;
  }
  if (hash_to_fr(input, input_len, kEncapTag, r, &k) != 0) {
    fail("hash_to_fr encap failed");
    goto done;
  }
  if (BN_is_zero(k) && !BN_set_word(k, 1)) {
    fail("hash_to_fr encap failed");
    goto done;
  }
#if defined(INDEPENDENT_VARIANT_QUADRATIC)
  if (make_roots(&roots, l.count) != 0) goto done;
#endif
  for (size_t i = 0; i < l.count; ++i) {
    BIGNUM* h = NULL;
    BIGNUM* s = NULL;
    if (identity_hash(l.ptrs[i], l.lens[i], r, &h) != 0) {
      fail("hash label failed");
      goto done;
    }
#if defined(INDEPENDENT_VARIANT_QUADRATIC)
    roots[roots_len++] = h;
    (void)s;
    continue;
#endif
    const int added = mod_add(&s, provider->gamma, h, r);
    BN_free(h);
    if (added != 0) {
      fail("gamma+x failed");
      goto done;
    }
    const int multiplied = multiply_into(&p_gamma, s, r);
    BN_clear_free(s);
    if (multiplied != 0) {
      fail("mul p_gamma failed");
      goto done;
    }
  }
#if defined(INDEPENDENT_VARIANT_QUADRATIC)
  BN_clear_free(p_gamma);
  p_gamma = NULL;
  if (expanded_product(provider->gamma, roots, roots_len, r, &p_gamma, NULL) != 0) {
    fail("mul p_gamma failed");
    goto done;
  }
#endif
  if (mod_mul(&c1, k, provider->gamma, r) != 0) {
    fail("mul c1 failed");
  } else if (mod_neg(c1, r, neg_ctx) != 0) {
    fail("neg c1 failed");
  } else if (mod_mul(&c2, k, p_gamma, r) != 0) {
    fail("mul c2 failed");
  } else if (bn_to_32(c1, out_header + HEADER_C1_AT) != 0 ||
             bn_to_32(c2, out_header + HEADER_C2_AT) != 0 || bn_to_32(k, out_secret) != 0) {
    fail("serialize failed");
  } else {
    *out_header_len = 64;
    *out_secret_len = 32;
    status = 0;
  }
done:
#if !defined(INDEPENDENT_VARIANT_ONE_BLOCK_PER_CALL)
  if (input != NULL) OPENSSL_cleanse(input, input_len);
  free(input);
#else
  if (input != NULL) OPENSSL_cleanse(input, input_len);
#endif
  release_labels(&l);
  free(view.copy);
#if defined(INDEPENDENT_VARIANT_QUADRATIC)
  free_roots(roots, roots_len);
#endif
  BN_clear_free(p_gamma);
  BN_CTX_free(neg_ctx);
  BN_clear_free(k);
  BN_clear_free(c1);
  BN_clear_free(c2);
  return status;
}

/* ---- exported: decapsulation ------------------------------------------------ */

/* is_pivot: blob label |i| is the pivot, by hash, then length, then bytes (or
 * by length and bytes alone in a PIVOT_BY_BYTES build, whose hashes then
 * agree by construction). */
static int is_pivot(const BIGNUM* h, const BIGNUM* pivot_hash, const uint8_t* label,
                    size_t label_len, const uint8_t* pivot, size_t pivot_len) {
#if defined(INDEPENDENT_VARIANT_PIVOT_BY_BYTES)
  (void)h;
  (void)pivot_hash;
  return label_len == pivot_len && memcmp(label, pivot, pivot_len) == 0;
#else
  return BN_cmp(h, pivot_hash) == 0 && label_len == pivot_len &&
         memcmp(label, pivot, pivot_len) == 0;
#endif
}

/* x_matches: the key's x half is the pivot's identity hash, compared
 * unreduced. */
static int x_matches(const BIGNUM* pivot_hash, const BIGNUM* x, const uint8_t* x_bytes) {
#if defined(INDEPENDENT_VARIANT_PIVOT_BY_BYTES)
  (void)x;
  uint8_t encoded[32];
  return bn_to_32(pivot_hash, encoded) == 0 && memcmp(encoded, x_bytes, 32) == 0;
#else
  (void)x_bytes;
  return BN_cmp(pivot_hash, x) == 0;
#endif
}

int32_t ketvo_ibbe_provider_decapsulate_label(const ketvo_ibbe_provider* provider,
                                              const uint8_t* label, size_t label_len,
                                              const uint8_t* user_key, size_t user_key_len,
                                              const uint8_t* context, size_t context_len,
                                              const uint8_t* header, size_t header_len,
                                              uint8_t* out_secret, size_t* out_secret_len) {
  if (provider == NULL || label == NULL || user_key == NULL || context == NULL || header == NULL ||
      out_secret_len == NULL) {
    return fail("invalid args");
  }
  if (user_key_len != 64 || header_len != 64) return fail("bad key or header length");
  if (out_secret == NULL) {
    *out_secret_len = 32;
    return 1;
  }
  if (*out_secret_len < 32) {
    *out_secret_len = 32;
    return -1;
  }
#if defined(INDEPENDENT_VARIANT_REFUSES_NON_DECODABLE)
  if (!decodes(user_key) || !decodes(header)) return fail("point not on the curve");
#endif
  const BIGNUM* r = provider->modulus;
  const BIGNUM* gamma = provider->gamma;
  struct blob_view view;
  if (view_blob(context, context_len, &view) != 0) return -1;
  struct labels l = {0};
  BIGNUM* x = NULL;
  BIGNUM* d = NULL;
  BIGNUM* c1 = NULL;
  BIGNUM* c2 = NULL;
  BIGNUM* delta = NULL;
  BIGNUM* fgamma = NULL;
  BIGNUM* pivot_hash = NULL;
  BIGNUM* gamma_inv = NULL;
  BIGNUM* num = NULL;
  BIGNUM* p_gamma = NULL;
  BIGNUM* t1 = NULL;
  BIGNUM* t2 = NULL;
  BIGNUM* exponent = NULL;
  BIGNUM* delta_inv = NULL;
  BIGNUM* secret = NULL;
  int32_t status = -1;
#if defined(INDEPENDENT_VARIANT_QUADRATIC)
  BIGNUM** roots = NULL;
  size_t roots_len = 0;
#endif
  if (parse_labels_blob(view.bytes, context_len, 0, &l) != 0) goto done;
  x = bn_from_32(user_key + KEY_X_AT);
  d = bn_from_32(user_key + KEY_D_AT);
  c1 = bn_from_32(header + HEADER_C1_AT);
  c2 = bn_from_32(header + HEADER_C2_AT);
  delta = BN_new();
  fgamma = BN_new();
  if (x == NULL || d == NULL || c1 == NULL || c2 == NULL || delta == NULL || fgamma == NULL ||
      !BN_one(delta) || !BN_one(fgamma)) {
    fail("alloc fail");
    goto done;
  }
  if (identity_hash(label, label_len, r, &pivot_hash) != 0) {
    fail("pivot hash failed");
    goto done;
  }
  if (!x_matches(pivot_hash, x, user_key + KEY_X_AT)) {
    fail("pivot/user_key mismatch");
    goto done;
  }
#if defined(INDEPENDENT_VARIANT_QUADRATIC)
  if (make_roots(&roots, l.count) != 0) goto done;
#endif
  size_t matches = 0;
  for (size_t i = 0; i < l.count; ++i) {
    BIGNUM* h = NULL;
    BIGNUM* s = NULL;
    if (identity_hash(l.ptrs[i], l.lens[i], r, &h) != 0) {
      fail("label hash failed");
      goto done;
    }
    if (is_pivot(h, pivot_hash, l.ptrs[i], l.lens[i], label, label_len)) {
      ++matches;
      BN_free(h);
      continue;
    }
#if defined(INDEPENDENT_VARIANT_QUADRATIC)
    roots[roots_len++] = h;
    continue;
#endif
    if (multiply_into(&delta, h, r) != 0) {
      BN_free(h);
      fail("delta mul failed");
      goto done;
    }
    const int added = mod_add(&s, gamma, h, r);
    BN_free(h);
    if (added != 0) {
      fail("gamma+y failed");
      goto done;
    }
    const int multiplied = multiply_into(&fgamma, s, r);
    BN_clear_free(s);
    if (multiplied != 0) {
      fail("fgamma mul failed");
      goto done;
    }
  }
#if defined(INDEPENDENT_VARIANT_QUADRATIC)
  /* delta is the product's constant coefficient. */
  if (matches == 1) {
    BN_free(delta);
    BN_clear_free(fgamma);
    delta = NULL;
    fgamma = NULL;
    if (expanded_product(gamma, roots, roots_len, r, &fgamma, &delta) != 0) {
      fail("fgamma mul failed");
      goto done;
    }
  }
#endif
  if (matches != 1) {
    fail("pivot not authorized in context");
  } else if (BN_is_zero(delta)) {
    fail("delta zero");
  } else if (mod_inverse(&gamma_inv, gamma, r) != 0) {
    fail("inv gamma failed");
  } else if (mod_sub(&num, fgamma, delta, r) != 0) {
    fail("num failed");
  } else if (mod_mul(&p_gamma, num, gamma_inv, r) != 0) {
    fail("p_gamma failed");
  } else if (mod_mul(&t1, c1, p_gamma, r) != 0) {
    fail("t1 failed");
  } else if (mod_mul(&t2, d, c2, r) != 0) {
    fail("t2 failed");
  } else if (mod_add(&exponent, t1, t2, r) != 0) {
    fail("exp failed");
  } else if (mod_inverse(&delta_inv, delta, r) != 0) {
    fail("inv delta failed");
  } else if (mod_mul(&secret, exponent, delta_inv, r) != 0) {
    fail("secret failed");
  } else if (bn_to_32(secret, out_secret) != 0) {
    fail("serialize secret failed");
  } else {
    *out_secret_len = 32;
    status = 0;
  }
done:
  release_labels(&l);
  free(view.copy);
#if defined(INDEPENDENT_VARIANT_QUADRATIC)
  free_roots(roots, roots_len);
#endif
  BN_free(x);
  BN_clear_free(d);
  BN_free(c1);
  BN_free(c2);
  BN_free(delta);
  BN_clear_free(fgamma);
  BN_free(pivot_hash);
  BN_clear_free(gamma_inv);
  BN_clear_free(num);
  BN_clear_free(p_gamma);
  BN_clear_free(t1);
  BN_clear_free(t2);
  BN_clear_free(exponent);
  BN_free(delta_inv);
  BN_clear_free(secret);
  return status;
}

/* ---- exported: self-test ---------------------------------------------------- */

int32_t ketvo_ibbe_provider_self_test(void) {
  static const uint8_t kBlob[24] = {0, 0,   0,   3,   0,   5, 'a', 'l', 'p', 'h', 'a', 0,
                                    4, 'b', 'e', 't', 'a', 0, 5,   'g', 'a', 'm', 'm', 'a'};
  static const uint8_t kMember[4] = {'b', 'e', 't', 'a'};
  static const uint8_t kEncapSeed[4] = {0x5e, 0x1f, 0x7e, 0x57};
  /* The master seed is made here on each run, not kept as data. */
  uint8_t master_seed[9];
  memcpy(master_seed, "indep-mst", sizeof master_seed);

  ketvo_ibbe_provider* p = NULL;
  if (ketvo_ibbe_provider_new(master_seed, sizeof master_seed, 64, &p) != 0) return -1;
  uint8_t key[64];
  size_t key_len = sizeof key;
  uint8_t copy[256];
  size_t copy_len = sizeof copy;
  uint8_t digest[32];
  uint8_t header[64];
  size_t header_len = sizeof header;
  uint8_t sent[32];
  size_t sent_len = sizeof sent;
  uint8_t received[32];
  size_t received_len = sizeof received;
  int32_t status = -1;
  if (ketvo_ibbe_provider_extract_user_key(p, kMember, sizeof kMember, key, &key_len) == 0 &&
      ketvo_ibbe_provider_prepare_context(p, kBlob, sizeof kBlob, copy, &copy_len, digest) == 0 &&
      ketvo_ibbe_provider_encapsulate_seeded(p, copy, copy_len, kEncapSeed, sizeof kEncapSeed,
                                             header, &header_len, sent, &sent_len) == 0 &&
      ketvo_ibbe_provider_decapsulate_label(p, kMember, sizeof kMember, key, key_len, copy,
                                            copy_len, header, header_len, received,
                                            &received_len) == 0) {
    status = sent_len == received_len && memcmp(sent, received, sent_len) == 0
                 ? 0
                 : fail("self_test mismatch");
  }
  ketvo_ibbe_provider_free(p);
  return status;
}
