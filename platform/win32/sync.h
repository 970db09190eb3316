// Critical sections, events, semaphores and waits with time-outs.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win32/kernel_object.h"
#include "platform/win32/types.h"

// Re-entrant for its owner, as on Windows. Unlike Windows it is 8 bytes (a server holds three per
// tag), with no spin count to set and no debug information; it also answers whether the calling
// thread holds it, so functions that expect a lock can assert it. Leaving a section that the
// calling thread does not hold is undefined, as on Windows.
struct CRITICAL_SECTION {
    // The owner's thread token, with the top bit set while other threads may be sleeping on it;
    // 0 when free. Waiters sleep on this word (a futex on Linux).
    std::atomic<std::uint32_t> state{0};
    // Touched by the owner only.
    std::uint32_t recursion = 0;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
inline void EnterCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
inline void LeaveCriticalSection(CRITICAL_SECTION* cs);
// Not a Win32 call: true when the calling thread owns the section.
bool IsCriticalSectionHeldByCurrentThread(const CRITICAL_SECTION* cs);

// Entering a free section and leaving one that nobody waits for are inline: a value update takes
// four sections, and the calls cost a quarter of the update.
namespace critical_section_detail {

constexpr std::uint32_t kWaiters = 0x80000000u;

// A small number per thread, never 0 and without the waiter bit; never reused while the process
// lives, unlike a thread ID, so a section left held by an ended thread is never taken for ours.
std::uint32_t NewThreadToken();
inline thread_local std::uint32_t threadToken = 0;
inline std::uint32_t ThreadToken() {
    if (threadToken == 0) threadToken = NewThreadToken();
    return threadToken;
}

// Held by another thread: spins a little, then sleeps until the section is free and takes it.
void EnterContended(CRITICAL_SECTION* cs, std::uint32_t self);
void WakeWaiter(CRITICAL_SECTION* cs);

}  // namespace critical_section_detail

inline void EnterCriticalSection(CRITICAL_SECTION* cs) {
    using namespace critical_section_detail;
    const std::uint32_t self = ThreadToken();
    std::uint32_t seen = 0;
    if (!cs->state.compare_exchange_strong(seen, self, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
        // Only this thread writes its own token, so what the exchange saw is exact for it.
        if ((seen & ~kWaiters) == self) {
            ++cs->recursion;
            return;
        }
        EnterContended(cs, self);
    }
    cs->recursion = 1;
}

inline void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    using namespace critical_section_detail;
    if (--cs->recursion != 0) return;
    if (cs->state.exchange(0, std::memory_order_release) & kWaiters) WakeWaiter(cs);
}

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Time-outs are measured on the current Clock, so a ManualClock drives them in tests.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);

// Interlocked operations on 32-bit values.
LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);
LONG InterlockedExchange(LONG volatile* target, LONG value);
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);
LONG InterlockedExchangeAdd(LONG volatile* target, LONG value);
