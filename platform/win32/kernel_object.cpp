// Handles as counted references to kernel objects; the process-wide wait lock.
#include "platform/win32/kernel_object.h"

#include "platform/win32/last_error.h"

namespace {
// Never destroyed: detached threads may still signal their end while the process exits.
std::condition_variable& g_waitCondition = *new std::condition_variable;
}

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
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

std::mutex& KernelObject::WaitLock() {
    static std::mutex& lock = *new std::mutex;  // never destroyed, as the condition above
    return lock;
}

void KernelObject::NotifyWaiters() { g_waitCondition.notify_all(); }

// The wait functions in sync.cpp block on this condition.
std::condition_variable& KernelWaitCondition() { return g_waitCondition; }

HANDLE MakeHandle(KernelObject* object) { return object; }

KernelObject* ObjectFromHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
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
