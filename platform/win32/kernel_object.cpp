// Handles as counted references to kernel objects; the process-wide wait lock.
#include "platform/win32/kernel_object.h"

#include "platform/win32/last_error.h"

#include <algorithm>

// Implements the counted references behind handles and the waiter lists of waitable objects.
// MakeHandle passes on an object's first reference, DuplicateHandleReference adds one, and
// CloseHandle drops one, deleting the object with the last. Objects that do not override Read and
// Write refuse them as an invalid handle.
BOOL KernelObject::Read(void*, DWORD, DWORD* done) {
    if (done) *done = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL KernelObject::Write(const void*, DWORD, DWORD* done) {
    if (done) *done = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

void KernelObject::Release() {
    // Acquire-release ordering makes the other threads' earlier use of the object visible before
    // the delete.
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

std::mutex& KernelObject::WaitLock() {
    // Never destroyed: detached threads may still signal their end while the process exits.
    static std::mutex& lock = *new std::mutex;
    return lock;
}

void KernelObject::NotifyWaiters() {
    for (KernelWaiter* waiter : m_waiters) waiter->signalled.notify_one();
}

void KernelObject::AddWaiter(KernelWaiter* waiter) { m_waiters.push_back(waiter); }

void KernelObject::RemoveWaiter(KernelWaiter* waiter) {
    // The waiter must be registered, since erasing the end iterator is undefined.
    m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), waiter));
}

HANDLE MakeHandle(KernelObject* object) { return object; }

KernelObject* ObjectFromHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    // Valid only for handles from MakeHandle, which stores exactly a KernelObject pointer.
    return static_cast<KernelObject*>(handle);
}

BOOL CloseHandle(HANDLE handle) {
    KernelObject* object = ObjectFromHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Release();
    return TRUE;
}

BOOL DuplicateHandleReference(HANDLE handle) {
    KernelObject* object = ObjectFromHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->AddRef();
    return TRUE;
}
