/*
 * Keeps one atomic total that the wrapped C allocators and the driver's HeapAlloc hook raise
 * before passing the call on. Requests are counted, not successes, and frees do not lower it, so
 * callers compare two readings.
 */
#include "AllocCounter.h"

#include <windows.h>
#include <stddef.h>

#include <atomic>

#include "DriverOs.h"

namespace {

std::atomic<long long> g_cAllocations{0};

LPVOID WINAPI CountingHeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T cb) {
    ++g_cAllocations;
    // Goes to the real table: g_DriverOs.HeapAlloc is this function once the hook is set, and
    // would recurse.
    return kRealDriverOs.HeapAlloc(hHeap, dwFlags, cb);
}

} // namespace

extern "C" {
void* __real_malloc(size_t cb);
void* __real_calloc(size_t c, size_t cb);
void* __real_realloc(void* p, size_t cb);

void* __wrap_malloc(size_t cb) {
    ++g_cAllocations;
    return __real_malloc(cb);
}

void* __wrap_calloc(size_t c, size_t cb) {
    ++g_cAllocations;
    return __real_calloc(c, cb);
}

void* __wrap_realloc(void* p, size_t cb) {
    ++g_cAllocations;
    return __real_realloc(p, cb);
}
}

long long AllocationCount() {
    return g_cAllocations.load();
}

void CountDriverHeapAllocations() {
    g_DriverOs.HeapAlloc = CountingHeapAlloc;
}
