// SPDX-License-Identifier: MIT
#include "count_malloc.h"

#include <stddef.h>

#include <atomic>

extern "C" {
// These C library entry points reach its allocator directly, so the forwarders below can pass each
// request on without calling back into themselves.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *old, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);
}

namespace {
std::atomic<long> g_allocations{0};
// Each call counts once, whatever its size; relaxed ordering is enough because only the total is
// read.
void Count() { g_allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

long HeapAllocations() { return g_allocations.load(std::memory_order_relaxed); }

extern "C" {

void *malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}

void *realloc(void *old, size_t size) {
    Count();
    return __libc_realloc(old, size);
}

void *memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

// Routed through memalign, so an aligned request counts once rather than twice.
void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size) {
    void *p = memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}

// Frees are not counted, so the figure only grows with each allocation and never falls.
void free(void *p) { __libc_free(p); }

}  // extern "C"
