// Critical sections, events, semaphores and waits.
#include "platform/win32/sync.h"

#include <atomic>
#include <vector>

#include "platform/win32/clock.h"
#include "platform/win32/last_error.h"

namespace {

class Event final : public KernelObject {
public:
    Event(bool manualReset, bool signaled) : m_manualReset(manualReset), m_signaled(signaled) {}
    bool IsSignaled() const override { return m_signaled; }
    void OnWaitSatisfied() override {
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
    return dynamic_cast<T*>(ObjectFromHandle(handle));
}

// Under the wait lock: the index of a satisfied wait, or -1.
int TrySatisfy(const std::vector<KernelObject*>& objects, bool waitAll) {
    if (waitAll) {
        for (KernelObject* object : objects)
            if (!object->IsSignaled()) return -1;
        for (KernelObject* object : objects) object->OnWaitSatisfied();
        return 0;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->IsSignaled()) {
            objects[i]->OnWaitSatisfied();
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    cs->owner.store(std::thread::id{});
    cs->recursion = 0;
}

void DeleteCriticalSection(CRITICAL_SECTION*) {}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
    cs->mutex.lock();
    cs->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++cs->recursion;
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs->mutex.try_lock()) return FALSE;
    cs->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++cs->recursion;
    return TRUE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    if (--cs->recursion == 0) cs->owner.store(std::thread::id{}, std::memory_order_relaxed);
    cs->mutex.unlock();
}

bool IsCriticalSectionHeldByCurrentThread(const CRITICAL_SECTION* cs) {
    return cs->owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
    return MakeHandle(new Event(manualReset != FALSE, initialState != FALSE));
}

static BOOL SetEventState(HANDLE handle, bool signaled) {
    Event* event = As<Event>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard guard(KernelObject::WaitLock());
    event->Set(signaled);
    if (signaled) event->NotifyWaiters();
    return TRUE;
}

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }

BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR) {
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
    const ULONGLONG start = clock.TickCount();
    std::unique_lock lock(KernelObject::WaitLock());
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
            const ULONGLONG elapsed = clock.TickCount() - start;
            if (elapsed >= timeoutMs) break;
            waiter.signalled.wait_for(lock, clock.WaitSlice(timeoutMs - elapsed));
        }
        index = TrySatisfy(objects, waitAll != FALSE);
        if (index >= 0) {
            result = WAIT_OBJECT_0 + static_cast<DWORD>(index);
            break;
        }
    }
    for (KernelObject* object : objects) object->RemoveWaiter(&waiter);
    return result;
}

namespace {
std::atomic_ref<LONG> Atomic(LONG volatile* value) { return std::atomic_ref<LONG>(*const_cast<LONG*>(value)); }
}  // namespace

LONG InterlockedIncrement(LONG volatile* value) { return Atomic(value).fetch_add(1) + 1; }

LONG InterlockedDecrement(LONG volatile* value) { return Atomic(value).fetch_sub(1) - 1; }

LONG InterlockedExchange(LONG volatile* target, LONG value) { return Atomic(target).exchange(value); }

LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
    Atomic(target).compare_exchange_strong(comparand, exchange);
    return comparand;
}

LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) { return Atomic(target).fetch_add(value); }
