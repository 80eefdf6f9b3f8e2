/* SPDX-License-Identifier: Apache-2.0 */
/* Replaces the allocator entry points of the process to count heap bytes; see
 * heap_counter.h. Each block is counted by its usable size, so a block is
 * added and removed by the same amount whichever entry point made it. */
#define _GNU_SOURCE
#include "heap_counter.h"

#include <errno.h>
#include <malloc.h>
#include <stdatomic.h>
#include <stdlib.h>

/* glibc's allocator under its internal names, which the replacements below
 * forward to. */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* p);

static atomic_llong live_bytes;
static atomic_llong peak_bytes;
static atomic_ullong allocations;

static void note_allocated(void* p) {
  if (p == NULL) return;
  const long long size = (long long)malloc_usable_size(p);
  const long long now = atomic_fetch_add(&live_bytes, size) + size;
  long long peak = atomic_load(&peak_bytes);
  while (now > peak && !atomic_compare_exchange_weak(&peak_bytes, &peak, now)) {
  }
  atomic_fetch_add(&allocations, 1);
}

static void note_freed(void* p) {
  if (p != NULL) atomic_fetch_sub(&live_bytes, (long long)malloc_usable_size(p));
}

void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  note_allocated(p);
  return p;
}

void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  note_allocated(p);
  return p;
}

void* realloc(void* p, size_t size) {
  const long long old_size = p != NULL ? (long long)malloc_usable_size(p) : 0;
  void* q = __libc_realloc(p, size);
  /* A failed resize leaves |p| as it was; realloc(p, 0) frees it. */
  if (q != NULL || size == 0) atomic_fetch_sub(&live_bytes, old_size);
  note_allocated(q);
  return q;
}

void free(void* p) {
  note_freed(p);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  note_allocated(p);
  return p;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

long long heap_counter_live(void) { return atomic_load(&live_bytes); }
long long heap_counter_peak(void) { return atomic_load(&peak_bytes); }
unsigned long long heap_counter_allocations(void) { return atomic_load(&allocations); }

void heap_counter_reset(void) {
  atomic_store(&peak_bytes, atomic_load(&live_bytes));
  atomic_store(&allocations, 0);
}
