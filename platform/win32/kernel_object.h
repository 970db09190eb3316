// Base of the objects that a HANDLE names: events, semaphores, threads, files, serial devices.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/win32/types.h"

// A thread blocked in a wait, registered with every object it waits on.
struct KernelWaiter {
    std::condition_variable signalled;
};

// A handle is a counted reference to a KernelObject. Waitable objects keep their signal state
// under the one process-wide wait lock, which makes waits on several objects simple and exact;
// a change of an object's signal state wakes only the threads waiting on that object.
class KernelObject {
public:
    virtual ~KernelObject() = default;

    // Under WaitLock(): whether a wait on the object would be satisfied now.
    virtual bool IsSignaled() const { return false; }
    // Under WaitLock(): the effect of a satisfied wait (auto-reset, semaphore count).
    virtual void OnWaitSatisfied() {}

    // File-like I/O; the default answers ERROR_INVALID_HANDLE.
    virtual BOOL Read(void* buffer, DWORD size, DWORD* done);
    virtual BOOL Write(const void* buffer, DWORD size, DWORD* done);

    void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    static std::mutex& WaitLock();
    // Under WaitLock(): call after the object may have become signalled.
    void NotifyWaiters();
    // Under WaitLock(): a waiting thread comes and goes.
    void AddWaiter(KernelWaiter* waiter);
    void RemoveWaiter(KernelWaiter* waiter);

private:
    std::atomic<int> m_refs{1};
    std::vector<KernelWaiter*> m_waiters;  // under WaitLock()
};

// Turns a new object into a handle, and a handle back into its object (nullptr when the handle is
// null or INVALID_HANDLE_VALUE). The handle holds the object's initial reference.
HANDLE MakeHandle(KernelObject* object);
KernelObject* ObjectFromHandle(HANDLE handle);

BOOL CloseHandle(HANDLE handle);
BOOL DuplicateHandleReference(HANDLE handle);  // adds a reference, closed by CloseHandle
