/* SPDX-License-Identifier: Apache-2.0 */
/* ketvo-ibbe-demo: one broadcast through libketvo_ibbe_provider, loaded at
 * run time by path, as a host application does it.
 *
 *   ketvo-ibbe-demo [--library PATH] [--seed-file PATH|-] [--member LABEL]...
 *
 * The master seed comes from a file or standard input, never from the
 * command line (where other users could read it in the process list); with
 * no --seed-file a fresh random one is drawn. The demo extracts a user key for
 * every member, prepares their context, encapsulates with a fresh random seed,
 * lets every member decapsulate and reports whether each recovered the
 * sender's secret. Exit status: 0 when all match, 1 on any mismatch or
 * failure, 2 on a usage error.
 */
#define _DEFAULT_SOURCE /* getrandom, dlopen */

#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include "ketvo_ibbe_provider.h"

#ifndef KETVO_IBBE_DEMO_LIBRARY
#define KETVO_IBBE_DEMO_LIBRARY "libketvo_ibbe_provider.so"
#endif

enum { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kStopAfterHelp = -1 };
enum { kEncapSeedLen = 32, kRandomMasterSeedLen = 32, kMaxLabelLen = 65535 };
/* A master seed file larger than this is almost certainly the wrong file. */
#define KETVO_DEMO_MAX_SEED_FILE ((size_t)1 << 20)

static const char* const kDefaultMembers[] = {"alice", "bob", "carol", "dave", "erin"};

/* ---- The library's functions, found by name ---------------------------- */

typedef int (*abi_version_fn)(void);
typedef const char* (*last_error_fn)(void);
typedef int32_t (*info_fn)(char*, size_t*);
typedef int32_t (*new_fn)(const uint8_t*, size_t, uint32_t, ketvo_ibbe_provider**);
typedef void (*free_fn)(ketvo_ibbe_provider*);
typedef int32_t (*prepare_fn)(const ketvo_ibbe_provider*, const uint8_t*, size_t, uint8_t*, size_t*,
                              uint8_t*);
typedef int32_t (*extract_fn)(const ketvo_ibbe_provider*, const uint8_t*, size_t, uint8_t*,
                              size_t*);
typedef int32_t (*encapsulate_fn)(const ketvo_ibbe_provider*, const uint8_t*, size_t,
                                  const uint8_t*, size_t, uint8_t*, size_t*, uint8_t*, size_t*);
typedef int32_t (*decapsulate_fn)(const ketvo_ibbe_provider*, const uint8_t*, size_t,
                                  const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*,
                                  size_t, uint8_t*, size_t*);

struct api {
  void* library;
  abi_version_fn abi_version;
  last_error_fn last_error;
  info_fn info;
  new_fn provider_new;
  free_fn provider_free;
  prepare_fn prepare_context;
  extract_fn extract_user_key;
  encapsulate_fn encapsulate_seeded;
  decapsulate_fn decapsulate_label;
};

/* find_symbol copies the address into |out_fn|: ISO C has no cast from an
 * object pointer to a function pointer, POSIX guarantees the bytes agree. */
static int find_symbol(void* library, const char* name, void* out_fn, size_t fn_size) {
  void* sym = dlsym(library, name);
  if (sym == NULL) {
    fprintf(stderr, "ketvo-ibbe-demo: symbol %s not found\n", name);
    return -1;
  }
  memcpy(out_fn, &sym, fn_size);
  return 0;
}

#define FIND(api, field, name) \
  find_symbol((api)->library, name, &(api)->field, sizeof((api)->field))

static int load_api(const char* path, struct api* api) {
  memset(api, 0, sizeof(*api));
  api->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (api->library == NULL) {
    fprintf(stderr, "ketvo-ibbe-demo: cannot load %s: %s\n", path, dlerror());
    return -1;
  }
  if (FIND(api, abi_version, "ketvo_ibbe_provider_abi_version") != 0 ||
      FIND(api, last_error, "ketvo_ibbe_provider_last_error") != 0 ||
      FIND(api, info, "ketvo_ibbe_provider_info") != 0 ||
      FIND(api, provider_new, "ketvo_ibbe_provider_new") != 0 ||
      FIND(api, provider_free, "ketvo_ibbe_provider_free") != 0 ||
      FIND(api, prepare_context, "ketvo_ibbe_provider_prepare_context") != 0 ||
      FIND(api, extract_user_key, "ketvo_ibbe_provider_extract_user_key") != 0 ||
      FIND(api, encapsulate_seeded, "ketvo_ibbe_provider_encapsulate_seeded") != 0 ||
      FIND(api, decapsulate_label, "ketvo_ibbe_provider_decapsulate_label") != 0) {
    dlclose(api->library);
    api->library = NULL;
    return -1;
  }
  return 0;
}

/* report prints the library's reason for a -1; a too-small buffer gives
 * none, so the text may be stale or empty and is labelled as such. */
static void report(const struct api* api, const char* what, int32_t status) {
  const char* text = api->last_error();
  fprintf(stderr, "ketvo-ibbe-demo: %s failed (status %d): %s\n", what, (int)status,
          text[0] != '\0' ? text : "(no message)");
}

/* ---- Secrets: random bytes, seed files, wiping ------------------------- */

static void wipe(void* buf, size_t len) {
  volatile unsigned char* p = buf;
  while (len-- > 0) *p++ = 0;
}

static int random_bytes(uint8_t* out, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = getrandom(out + done, len - done, 0);
    if (n > 0) {
      done += (size_t)n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == ENOSYS) {
      break; /* old kernel: fall back to the device */
    } else {
      return -1;
    }
  }
  if (done == len) return 0;
  FILE* dev = fopen("/dev/urandom", "rb");
  if (dev == NULL) return -1;
  const size_t got = fread(out + done, 1, len - done, dev);
  fclose(dev);
  return got == len - done ? 0 : -1;
}

/* read_seed reads every byte of |path| ("-" for standard input) into a new
 * buffer; the seed is the file's exact bytes, a final newline included. */
static uint8_t* read_seed(const char* path, size_t* out_len) {
  FILE* in = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
  if (in == NULL) {
    fprintf(stderr, "ketvo-ibbe-demo: cannot open seed file %s: %s\n", path, strerror(errno));
    return NULL;
  }
  uint8_t* buf = malloc(KETVO_DEMO_MAX_SEED_FILE + 1);
  size_t len = 0;
  if (buf != NULL) len = fread(buf, 1, KETVO_DEMO_MAX_SEED_FILE + 1, in);
  const int read_error = ferror(in);
  if (in != stdin) fclose(in);
  if (buf == NULL || read_error || len == 0 || len > KETVO_DEMO_MAX_SEED_FILE) {
    fprintf(stderr, "ketvo-ibbe-demo: seed file %s: %s\n", path,
            buf == NULL  ? "out of memory"
            : read_error ? "read error"
            : len == 0   ? "empty"
                         : "larger than 1 MiB");
    if (buf != NULL) wipe(buf, len);
    free(buf);
    return NULL;
  }
  *out_len = len;
  return buf;
}

/* ---- The context: members in canonical order --------------------------- */

struct label {
  const uint8_t* bytes;
  size_t len;
  const char* text;
};

/* Canonical order: bytes compared as unsigned values, a proper prefix first. */
static int compare_labels(const void* a, const void* b) {
  const struct label* x = a;
  const struct label* y = b;
  const size_t common = x->len < y->len ? x->len : y->len;
  const int c = memcmp(x->bytes, y->bytes, common);
  if (c != 0) return c;
  return (x->len > y->len) - (x->len < y->len);
}

/* sort_labels sorts the members into canonical order and returns the first
 * label given twice, or NULL. A blob holds each label once, and the demo
 * refuses a repeated member as `ketvo-ibbe blob` does rather than merge it. */
static const struct label* sort_labels(struct label* labels, size_t count) {
  qsort(labels, count, sizeof(*labels), compare_labels);
  for (size_t i = 1; i < count; ++i) {
    if (compare_labels(&labels[i - 1], &labels[i]) == 0) return &labels[i];
  }
  return NULL;
}

/* build_blob encodes the sorted labels: a 4-byte big-endian count, then per
 * label a 2-byte big-endian length and its bytes. */
static uint8_t* build_blob(const struct label* labels, size_t count, size_t* out_len) {
  size_t len = 4;
  for (size_t i = 0; i < count; ++i) len += 2 + labels[i].len;
  uint8_t* blob = malloc(len);
  if (blob == NULL) return NULL;
  blob[0] = (uint8_t)(count >> 24);
  blob[1] = (uint8_t)(count >> 16);
  blob[2] = (uint8_t)(count >> 8);
  blob[3] = (uint8_t)count;
  size_t pos = 4;
  for (size_t i = 0; i < count; ++i) {
    blob[pos++] = (uint8_t)(labels[i].len >> 8);
    blob[pos++] = (uint8_t)labels[i].len;
    memcpy(blob + pos, labels[i].bytes, labels[i].len);
    pos += labels[i].len;
  }
  *out_len = len;
  return blob;
}

static void print_hex(const char* name, const uint8_t* bytes, size_t len) {
  printf("%s ", name);
  for (size_t i = 0; i < len; ++i) printf("%02x", bytes[i]);
  printf("\n");
}

/* ---- Command line ------------------------------------------------------- */

struct options {
  const char* library;
  const char* seed_file; /* NULL: fresh random master seed */
  struct label* members;
  size_t member_count;
};

static void usage(FILE* out) {
  fprintf(out,
          "usage: ketvo-ibbe-demo [--library PATH] [--seed-file PATH|-] [--member LABEL]...\n"
          "  --library PATH     provider library to load (default: %s)\n"
          "  --seed-file PATH   read the master seed from PATH, or standard input for -;\n"
          "                     without it a fresh random master seed is used\n"
          "  --member LABEL     a member of the broadcast (repeatable; default: alice bob\n"
          "                     carol dave erin); each label once\n",
          KETVO_IBBE_DEMO_LIBRARY);
}

static void add_member(struct options* o, const char* text) {
  struct label* l = &o->members[o->member_count++];
  l->bytes = (const uint8_t*)text;
  l->len = strlen(text);
  l->text = text;
}

/* parse_options returns 0 to go on, kStopAfterHelp after printing the usage,
 * or an exit status to end with. Members (argc bounds their number) come out
 * sorted; a repeated member is a usage error. */
static int parse_options(int argc, char** argv, struct options* o) {
  o->library = KETVO_IBBE_DEMO_LIBRARY;
  o->seed_file = NULL;
  o->member_count = 0;
  const size_t room = (size_t)argc + sizeof(kDefaultMembers) / sizeof(kDefaultMembers[0]);
  o->members = calloc(room, sizeof(*o->members));
  if (o->members == NULL) return kExitFailure;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      usage(stdout);
      return kStopAfterHelp;
    }
    const int takes_value = strcmp(arg, "--library") == 0 || strcmp(arg, "--seed-file") == 0 ||
                            strcmp(arg, "--member") == 0;
    if (!takes_value || i + 1 == argc) {
      fprintf(stderr, "ketvo-ibbe-demo: %s %s\n", arg,
              takes_value ? "needs a value" : "is not an option");
      usage(stderr);
      return kExitUsage;
    }
    const char* value = argv[++i];
    if (strcmp(arg, "--library") == 0) {
      o->library = value;
    } else if (strcmp(arg, "--seed-file") == 0) {
      o->seed_file = value;
    } else {
      const size_t len = strlen(value);
      if (len == 0 || len > kMaxLabelLen) {
        fprintf(stderr, "ketvo-ibbe-demo: a member label needs 1 to 65535 bytes\n");
        return kExitUsage;
      }
      add_member(o, value);
    }
  }
  if (o->member_count == 0) {
    for (size_t i = 0; i < sizeof(kDefaultMembers) / sizeof(kDefaultMembers[0]); ++i) {
      add_member(o, kDefaultMembers[i]);
    }
  }
  const struct label* repeated = sort_labels(o->members, o->member_count);
  if (repeated != NULL) {
    fprintf(stderr, "ketvo-ibbe-demo: member %s is given twice; each label may appear once\n",
            repeated->text);
    return kExitUsage;
  }
  return 0;
}

/* ---- One broadcast ------------------------------------------------------ */

static int print_description(const struct api* api) {
  size_t len = 0;
  int32_t status = api->info(NULL, &len); /* size query */
  if (status != KETVO_IBBE_SIZE_REPORTED) {
    report(api, "description size query", status);
    return -1;
  }
  char* text = malloc(len + 1);
  if (text == NULL) return -1;
  status = api->info(text, &len);
  if (status != KETVO_IBBE_OK) {
    report(api, "description", status);
    free(text);
    return -1;
  }
  text[len] = '\0'; /* the library writes no terminator */
  printf("provider: %s\n", text);
  free(text);
  return 0;
}

/* prepare fills |*out_context| with the library's checked copy of |blob|,
 * asking for its size first. */
static int prepare(const struct api* api, const ketvo_ibbe_provider* p, const uint8_t* blob,
                   size_t blob_len, uint8_t** out_context, size_t* out_len) {
  uint8_t digest[KETVO_IBBE_DIGEST_LEN];
  size_t len = 0;
  int32_t status = api->prepare_context(p, blob, blob_len, NULL, &len, digest);
  if (status != KETVO_IBBE_SIZE_REPORTED) {
    report(api, "context preparation", status);
    return -1;
  }
  uint8_t* context = malloc(len);
  if (context == NULL) return -1;
  status = api->prepare_context(p, blob, blob_len, context, &len, digest);
  if (status != KETVO_IBBE_OK) {
    report(api, "context preparation", status);
    free(context);
    return -1;
  }
  print_hex("context digest:", digest, sizeof(digest));
  *out_context = context;
  *out_len = len;
  return 0;
}

/* decapsulate_all lets each member recover the secret and compares it with
 * the sender's; returns the number of members that did not match. */
static size_t decapsulate_all(const struct api* api, const ketvo_ibbe_provider* p,
                              const struct options* o, const uint8_t* keys, const uint8_t* context,
                              size_t context_len, const uint8_t* header, const uint8_t* secret) {
  size_t failures = 0;
  for (size_t i = 0; i < o->member_count; ++i) {
    const struct label* m = &o->members[i];
    uint8_t got[KETVO_IBBE_SECRET_LEN];
    size_t got_len = sizeof(got);
    const int32_t status = api->decapsulate_label(
        p, m->bytes, m->len, keys + i * KETVO_IBBE_USER_KEY_LEN, KETVO_IBBE_USER_KEY_LEN, context,
        context_len, header, KETVO_IBBE_HEADER_LEN, got, &got_len);
    if (status != KETVO_IBBE_OK) {
      printf("  %-12s FAILED\n", m->text);
      report(api, "decapsulation", status);
      ++failures;
    } else if (got_len != KETVO_IBBE_SECRET_LEN || memcmp(got, secret, got_len) != 0) {
      printf("  %-12s MISMATCH\n", m->text);
      ++failures;
    } else {
      printf("  %-12s secret matches\n", m->text);
    }
    wipe(got, sizeof(got));
  }
  return failures;
}

static int broadcast(const struct api* api, const ketvo_ibbe_provider* p, const struct options* o) {
  int result = kExitFailure;
  uint8_t* keys = calloc(o->member_count, KETVO_IBBE_USER_KEY_LEN);
  size_t blob_len = 0;
  uint8_t* blob = build_blob(o->members, o->member_count, &blob_len);
  uint8_t* context = NULL;
  size_t context_len = 0;
  uint8_t seed[kEncapSeedLen];
  uint8_t header[KETVO_IBBE_HEADER_LEN];
  uint8_t secret[KETVO_IBBE_SECRET_LEN];
  size_t header_len = sizeof(header);
  size_t secret_len = sizeof(secret);
  size_t failures = 0;
  int32_t status;

  if (keys == NULL || blob == NULL) goto done;
  for (size_t i = 0; i < o->member_count; ++i) {
    size_t key_len = KETVO_IBBE_USER_KEY_LEN;
    status = api->extract_user_key(p, o->members[i].bytes, o->members[i].len,
                                   keys + i * KETVO_IBBE_USER_KEY_LEN, &key_len);
    if (status != KETVO_IBBE_OK) {
      report(api, "user key extraction", status);
      goto done;
    }
  }
  if (prepare(api, p, blob, blob_len, &context, &context_len) != 0) goto done;
  if (random_bytes(seed, sizeof(seed)) != 0) {
    fprintf(stderr, "ketvo-ibbe-demo: no random bytes for the encapsulation seed\n");
    goto done;
  }
  status = api->encapsulate_seeded(p, context, context_len, seed, sizeof(seed), header, &header_len,
                                   secret, &secret_len);
  if (status != KETVO_IBBE_OK) {
    report(api, "encapsulation", status);
    goto done;
  }
  print_hex("header:", header, header_len);
  printf("members (%zu):\n", o->member_count);
  failures = decapsulate_all(api, p, o, keys, context, context_len, header, secret);
  if (failures == 0) {
    printf("every member recovered the secret\n");
    result = kExitOk;
  } else {
    printf("%zu of %zu members did not recover the secret\n", failures, o->member_count);
  }
done:
  if (keys != NULL) wipe(keys, o->member_count * KETVO_IBBE_USER_KEY_LEN);
  wipe(secret, sizeof(secret));
  wipe(seed, sizeof(seed)); /* with the blob it gives the secret */
  free(keys);
  free(blob);
  free(context);
  return result;
}

/* run_with_seed creates the provider from the master seed, wipes the seed
 * (the handle holds all it needs) and runs the broadcast. */
static int run_with_seed(const struct api* api, const struct options* o, uint8_t* seed,
                         size_t seed_len) {
  ketvo_ibbe_provider* p = NULL;
  const uint32_t max_labels = (uint32_t)o->member_count;
  const int32_t status = api->provider_new(seed, seed_len, max_labels, &p);
  wipe(seed, seed_len);
  if (status != KETVO_IBBE_OK) {
    report(api, "provider creation", status);
    return kExitFailure;
  }
  const int result = broadcast(api, p, o);
  api->provider_free(p);
  return result;
}

/* master_seed returns the seed read from --seed-file (a new buffer), or
 * |random_seed| filled with fresh random bytes; null on failure. */
static uint8_t* master_seed(const struct options* o, uint8_t random_seed[kRandomMasterSeedLen],
                            size_t* out_len) {
  if (o->seed_file != NULL) {
    uint8_t* seed = read_seed(o->seed_file, out_len);
    if (seed != NULL) {
      printf("master seed: %zu bytes from %s\n", *out_len,
             strcmp(o->seed_file, "-") == 0 ? "standard input" : o->seed_file);
    }
    return seed;
  }
  if (random_bytes(random_seed, kRandomMasterSeedLen) != 0) {
    fprintf(stderr, "ketvo-ibbe-demo: no random bytes for the master seed\n");
    return NULL;
  }
  *out_len = kRandomMasterSeedLen;
  printf("master seed: %zu fresh random bytes\n", *out_len);
  return random_seed;
}

int main(int argc, char** argv) {
  struct options o;
  int result = parse_options(argc, argv, &o);
  if (result != 0) {
    free(o.members);
    return result == kStopAfterHelp ? kExitOk : result;
  }

  struct api api;
  if (load_api(o.library, &api) != 0) {
    free(o.members);
    return kExitFailure;
  }
  const int abi = api.abi_version();
  if (abi != KETVO_IBBE_ABI_VERSION) {
    fprintf(stderr, "ketvo-ibbe-demo: %s has ABI version %d, this host needs %d\n", o.library, abi,
            KETVO_IBBE_ABI_VERSION);
    result = kExitFailure;
  } else {
    printf("library: %s (ABI %d)\n", o.library, abi);
    result = print_description(&api) == 0 ? kExitOk : kExitFailure;
  }

  if (result == kExitOk) {
    uint8_t random_seed[kRandomMasterSeedLen];
    size_t seed_len = 0;
    uint8_t* seed = master_seed(&o, random_seed, &seed_len);
    result = seed != NULL ? run_with_seed(&api, &o, seed, seed_len) : kExitFailure;
    if (seed != random_seed) free(seed);
  }

  dlclose(api.library);
  free(o.members);
  return result;
}
