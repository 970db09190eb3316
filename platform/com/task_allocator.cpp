// The task allocator over malloc, with a one-shot failure countdown and a live-block count.
#include "platform/com/task_allocator.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<ULONG> failCountdown{0};  // 0: disarmed; n: the n-th allocation from now fails
std::atomic<long> liveBlocks{0};

// True when this allocation is the one chosen to fail.
bool ShouldFail() {
    ULONG n = failCountdown.load(std::memory_order_relaxed);
    while (n != 0) {
        if (failCountdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
            return n == 1;
        }
    }
    return false;
}

}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    if (ShouldFail()) return nullptr;
    void* p = std::malloc(cb == 0 ? 1 : cb);
    if (p) liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (!pv) return CoTaskMemAlloc(cb);
    if (cb == 0) {
        CoTaskMemFree(pv);
        return nullptr;
    }
    if (ShouldFail()) return nullptr;
    return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) {
    if (!pv) return;
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(pv);
}

namespace com {

void FailTaskAllocationAfter(ULONG n) {
    failCountdown.store(n, std::memory_order_relaxed);
}

long LiveTaskAllocations() {
    return liveBlocks.load(std::memory_order_relaxed);
}

}  // namespace com
