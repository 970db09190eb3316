// Threads over std::thread.
#include "platform/win32/thread.h"

#include <atomic>
#include <new>
#include <thread>

#include "platform/win32/last_error.h"

namespace {

// Runs Win32-style threads as detached std::threads, each tied to a reference-counted kernel
// object. CreateThread picks the id, starts the thread and returns a handle; the new thread stores
// its id, runs the start routine and calls Finish, which records the exit code and wakes waiters
// under the wait lock. This counter supplies the ids of created threads and of those that first
// ask for one themselves.
std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

class ThreadObject final : public KernelObject {
public:
    bool IsSignaled() const override { return m_finished; }
    void Finish(DWORD exitCode) {
        std::lock_guard guard(WaitLock());
        m_exitCode = exitCode;
        m_finished = true;
        NotifyWaiters();
    }
    DWORD ExitCode() const {
        std::lock_guard guard(WaitLock());
        return m_finished ? m_exitCode : STILL_ACTIVE;
    }

private:
    bool m_finished = false;
    DWORD m_exitCode = STILL_ACTIVE;
};

}  // namespace

DWORD GetCurrentThreadId() {
    // A thread that CreateThread did not start gets its id on its first call.
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD, DWORD* threadId) {
    auto* object = new (std::nothrow) ThreadObject;
    if (!object) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const DWORD id = g_nextThreadId.fetch_add(1);
    object->AddRef();  // the running thread's own reference
    try {
        std::thread([object, start, parameter, id] {
            t_threadId = id;
            object->Finish(start(parameter));
            object->Release();
        }).detach();
    } catch (const std::system_error&) {
        // The thread never started, so its reference is dropped here as well as the one meant for
        // the handle.
        object->Release();
        object->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) *threadId = id;
    return MakeHandle(object);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    auto* object = dynamic_cast<ThreadObject*>(ObjectFromHandle(thread));
    if (!object || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}
