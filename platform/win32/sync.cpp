// Critical sections, events, semaphores and waits.
#include "platform/win32/sync.h"

#include <atomic>
#include <vector>

#include "platform/win32/clock.h"
#include "platform/win32/last_error.h"

namespace {

// Builds Win32-style synchronisation on C++ atomics and one shared wait lock. Critical sections
// live in a single atomic word and do not use that lock, while events and semaphores are kernel
// objects whose state changes under KernelObject::WaitLock. A wait resolves its handles, tries to
// satisfy itself under the lock and, failing that, registers one waiter with its objects and
// sleeps. SetEvent and ReleaseSemaphore change the state and notify under the same lock, after
// which the woken thread tests its objects again. The interlocked functions stand apart from both.
class Event final : public KernelObject {
  public:
    Event(bool manualReset, bool signaled) : m_manualReset(manualReset), m_signaled(signaled) {}
    bool IsSignaled() const override { return m_signaled; }
    void OnWaitSatisfied() override {
        // An auto-reset event is used up by the wait it satisfies, so one set lets one wait
        // through; a manual-reset event stays signalled until ResetEvent.
        if (!m_manualReset) m_signaled = false;
    }
    void Set(bool signaled) { m_signaled = signaled; }

  private:
    const bool m_manualReset;
    bool m_signaled;
};

class Semaphore final : public KernelObject {
  public:
    Semaphore(LONG initial, LONG maximum) : m_count(initial), m_maximum(maximum) {}
    bool IsSignaled() const override { return m_count > 0; }
    void OnWaitSatisfied() override { --m_count; }
    bool Release(LONG count, LONG* previous) {
        // Subtracts from the maximum because m_count + count could overflow a LONG. With a maximum
        // of 5 and a count of 4, releasing 2 fails (4 > 3) and changes nothing.
        if (count <= 0 || m_count > m_maximum - count) return false;
        if (previous) *previous = m_count;
        m_count += count;
        return true;
    }

  private:
    LONG m_count;
    const LONG m_maximum;
};

template <typename T>
T* As(HANDLE handle) {
    // The cast gives null for a handle to another kind of object, which callers report as
    // ERROR_INVALID_HANDLE.
    return dynamic_cast<T*>(ObjectFromHandle(handle));
}

// Under the wait lock: the index of a satisfied wait, or -1.
int TrySatisfy(const std::vector<KernelObject*>& objects, bool waitAll) {
    if (waitAll) {
        // The whole set is tested before anything is consumed, so a wait-all that fails takes
        // nothing from the objects already signalled.
        for (KernelObject* object : objects)
            if (!object->IsSignaled()) return -1;
        for (KernelObject* object : objects) object->OnWaitSatisfied();
        return 0;
    }
    // The lowest signalled index wins, and the other objects keep their signal.
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->IsSignaled()) {
            objects[i]->OnWaitSatisfied();
            return static_cast<int>(i);
        }
    }
    return -1;
}

using critical_section_detail::kWaiters;

// Rounds of looking at a held section before sleeping: most holds last less than a sleep costs.
constexpr int kSpinRounds = 100;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

bool TryAcquire(CRITICAL_SECTION* cs, std::uint32_t self) {
    std::uint32_t expected = 0;
    // Succeeds only from 0. The acquire order pairs with the release exchange in
    // LeaveCriticalSection, so the new owner sees what the last one wrote.
    return cs->state.compare_exchange_strong(expected, self, std::memory_order_acquire,
                                             std::memory_order_relaxed);
}

bool OwnedBy(const CRITICAL_SECTION* cs, std::uint32_t self) {
    // Only the owner writes its own token, so a relaxed look is exact for the calling thread.
    return (cs->state.load(std::memory_order_relaxed) & ~kWaiters) == self;
}

}  // namespace

std::uint32_t critical_section_detail::NewThreadToken() {
    static std::atomic<std::uint32_t> next{0};
    // The remainder plus one stays within 1 to 0x7FFFFFFF, so a token can be neither the free
    // value 0 nor carry the waiter bit.
    return next.fetch_add(1, std::memory_order_relaxed) % (kWaiters - 1) + 1;
}

// A thread that takes the section after sleeping keeps the waiter bit set, as it cannot know
// whether others still sleep; its leave then wakes one more.
void critical_section_detail::EnterContended(CRITICAL_SECTION* cs, std::uint32_t self) {
    for (int round = 0; round < kSpinRounds; ++round) {
        CpuRelax();
        // The plain load comes first so that spinning on a held section does not keep writing to
        // its cache line.
        if (cs->state.load(std::memory_order_relaxed) == 0 && TryAcquire(cs, self)) return;
    }
    std::uint32_t current = cs->state.load(std::memory_order_relaxed);
    for (;;) {
        if (current == 0) {
            // A weak exchange may fail for no reason; it then reloads current, and the loop
            // decides afresh.
            if (cs->state.compare_exchange_weak(current, self | kWaiters, std::memory_order_acquire,
                                                std::memory_order_relaxed))
                return;
            continue;
        }
        // The waiter bit must be in the word before this thread sleeps, or the owner's leave would
        // see no bit and skip the wake. A failed exchange starts over, as the section may have
        // become free.
        if (!(current & kWaiters) && !cs->state.compare_exchange_weak(current, current | kWaiters,
                                                                      std::memory_order_relaxed))
            continue;
        // Returns at once if the word has changed since, so a leave that slips in before the sleep
        // is not missed.
        cs->state.wait(current | kWaiters, std::memory_order_relaxed);
        current = cs->state.load(std::memory_order_relaxed);
    }
}

void critical_section_detail::WakeWaiter(CRITICAL_SECTION* cs) {
    cs->state.notify_one();
}

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    // Resets the word whoever owns it, so this must run before other threads can reach the
    // section.
    cs->state.store(0, std::memory_order_relaxed);
    cs->recursion = 0;
}

void DeleteCriticalSection(CRITICAL_SECTION*) {}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    const std::uint32_t self = critical_section_detail::ThreadToken();
    if (TryAcquire(cs, self)) {
        cs->recursion = 1;
        return TRUE;
    }
    // A failed exchange may mean that the caller already owns the section. A second entry raises
    // recursion to 2, and two leaves are then needed.
    if (!OwnedBy(cs, self)) return FALSE;
    ++cs->recursion;
    return TRUE;
}

bool IsCriticalSectionHeldByCurrentThread(const CRITICAL_SECTION* cs) {
    return OwnedBy(cs, critical_section_detail::ThreadToken());
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
    // The attributes and the name are ignored, so two calls with the same name give two separate
    // events.
    return MakeHandle(new Event(manualReset != FALSE, initialState != FALSE));
}

static BOOL SetEventState(HANDLE handle, bool signaled) {
    Event* event = As<Event>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Change and notification share one hold of the lock, so no waiter can test the old state and
    // fall asleep between them.
    std::lock_guard guard(KernelObject::WaitLock());
    event->Set(signaled);
    if (signaled) event->NotifyWaiters();
    return TRUE;
}

BOOL SetEvent(HANDLE event) {
    return SetEventState(event, true);
}

BOOL ResetEvent(HANDLE event) {
    return SetEventState(event, false);
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR) {
    // Establishes 0 <= count <= maximum, which the overflow check in Release relies on.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return MakeHandle(new Semaphore(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LONG* previousCount) {
    Semaphore* semaphore = As<Semaphore>(handle);
    if (!semaphore) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard guard(KernelObject::WaitLock());
    if (!semaphore->Release(releaseCount, previousCount)) {
        SetLastError(ERROR_INVALID_PARAMETER);  // Windows: ERROR_TOO_MANY_POSTS
        return FALSE;
    }
    semaphore->NotifyWaiters();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
    return WaitForMultipleObjects(1, &handle, FALSE, timeoutMs);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs) {
    std::vector<KernelObject*> objects;
    for (DWORD i = 0; i < count; ++i) {
        // Handles are resolved before anything is consumed, so one bad handle fails the whole wait
        // without side effects.
        KernelObject* object = ObjectFromHandle(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(object);
    }
    if (objects.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Clock& clock = CurrentClock();
    // Taken before the lock, so time spent getting the lock counts towards the time-out.
    const ULONGLONG start = clock.TickCount();
    std::unique_lock lock(KernelObject::WaitLock());
    // Tried before the time-out is looked at, so a time-out of 0 polls and can still consume a
    // signal.
    int index = TrySatisfy(objects, waitAll != FALSE);
    if (index >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(index);
    if (timeoutMs == 0) return WAIT_TIMEOUT;
    KernelWaiter waiter;
    for (KernelObject* object : objects) object->AddWaiter(&waiter);
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (timeoutMs == INFINITE) {
            waiter.signalled.wait(lock);
        } else {
            // Measured from the start in each round, so wakes that satisfy nothing do not extend
            // the wait: with a time-out of 500 and 180 elapsed, 320 remain.
            const ULONGLONG elapsed = clock.TickCount() - start;
            if (elapsed >= timeoutMs) break;
            waiter.signalled.wait_for(lock, clock.WaitSlice(timeoutMs - elapsed));
        }
        // A wake is only a hint: another thread may have consumed the signal first, or a time
        // slice may have run out.
        index = TrySatisfy(objects, waitAll != FALSE);
        if (index >= 0) {
            result = WAIT_OBJECT_0 + static_cast<DWORD>(index);
            break;
        }
    }
    // The waiter is a local variable, so the objects must drop their pointers to it before the
    // return, still under the lock.
    for (KernelObject* object : objects) object->RemoveWaiter(&waiter);
    return result;
}

namespace {
std::atomic_ref<LONG> Atomic(LONG volatile* value) {
    // Only the volatile qualifier is cast away; the operations below use the default sequentially
    // consistent order.
    return std::atomic_ref<LONG>(*const_cast<LONG*>(value));
}
}  // namespace

LONG InterlockedIncrement(LONG volatile* value) {
    // fetch_add gives the old value, so one is added to return the new one: 4 in memory returns 5.
    return Atomic(value).fetch_add(1) + 1;
}

LONG InterlockedDecrement(LONG volatile* value) {
    return Atomic(value).fetch_sub(1) - 1;
}

LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return Atomic(target).exchange(value);
}

LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
    // A failed exchange writes the value found into comparand, and a successful one leaves it
    // equal to the old value, so both paths return what was there before. With 7 in memory and a
    // comparand of 3, 7 stays and is returned.
    Atomic(target).compare_exchange_strong(comparand, exchange);
    return comparand;
}

LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
    return Atomic(target).fetch_add(value);
}
