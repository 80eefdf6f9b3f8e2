/* SPDX-License-Identifier: Apache-2.0 */
/* heap_counter: every heap byte of the process, counted. heap_counter.c
 * replaces malloc, calloc, realloc, free and the aligned forms, forwarding to
 * the C library's own allocator, so the shared provider library and OpenSSL
 * are counted as they run, unmodified. glibc only. */
#ifndef KETVO_IBBE_BENCH_HEAP_COUNTER_H
#define KETVO_IBBE_BENCH_HEAP_COUNTER_H

#include <stddef.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Live heap bytes now (usable sizes of the blocks not yet freed). */
long long heap_counter_live(void);
/* Highest live byte count since the last heap_counter_reset(). */
long long heap_counter_peak(void);
/* Allocations (successful malloc, calloc, realloc and aligned calls) since the
 * last heap_counter_reset(). */
unsigned long long heap_counter_allocations(void);
/* Starts a new measurement: the peak becomes the live count. */
void heap_counter_reset(void);

#if defined(__cplusplus)
}
#endif

#endif
