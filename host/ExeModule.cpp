// The lock count and the idle-shutdown monitor.
#include "host/ExeModule.h"

#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

ExeModule& ExeModule::Instance() {
    static ExeModule module;
    return module;
}

ExeModule::ExeModule() : m_mainThreadId(GetCurrentThreadId()) {
    // On the device a process that already hosts the .NET runtime (Mscoree.dll) may have entered
    // another apartment model and still runs; no such runtime exists here, so any failure counts.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_comInitialized = SUCCEEDED(hr);
    m_initFailed = FAILED(hr);
    m_initResult = hr;
}

ExeModule::~ExeModule() {
    if (m_comInitialized) CoUninitialize();
}

LONG ExeModule::Lock() {
    return InterlockedIncrement(&m_lockCount);
}

LONG ExeModule::Unlock() {
    const LONG count = InterlockedDecrement(&m_lockCount);
    if (count == 0) {
        if (m_delayedShutdown) {
            m_activity = true;
            std::lock_guard guard(m_eventLock);
            if (m_shutdownEvent) SetEvent(m_shutdownEvent);
        } else {
            PostThreadMessageW(MainThread(), WM_QUIT, 0, 0);
        }
    }
    return count;
}

LONG ExeModule::LockCount() const {
    return InterlockedExchangeAdd(const_cast<LONG volatile*>(&m_lockCount), 0);
}

void ExeModule::SetTimeouts(DWORD shutdownTimeoutMs, DWORD pauseAfterLoopMs) {
    m_shutdownTimeout = shutdownTimeoutMs;
    m_pauseAfterLoop = pauseAfterLoopMs;
}

bool ExeModule::StartMonitor() {
    m_monitorQuit = false;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) return false;
    {
        std::lock_guard guard(m_eventLock);
        m_shutdownEvent = event;
    }
    m_monitorThread = CreateThread(nullptr, 0, MonitorMain, event, 0, nullptr);
    if (!m_monitorThread) {
        CloseMonitor();
        return false;
    }
    return true;
}

void ExeModule::StopMonitor(DWORD waitMs) {
    m_monitorQuit = true;
    {
        std::lock_guard guard(m_eventLock);
        if (m_shutdownEvent) SetEvent(m_shutdownEvent);
    }
    if (m_monitorThread) WaitForSingleObject(m_monitorThread, waitMs);
    CloseMonitor();
}

void ExeModule::CloseMonitor() {
    if (m_monitorThread) CloseHandle(m_monitorThread);
    m_monitorThread = nullptr;
    std::lock_guard guard(m_eventLock);
    if (m_shutdownEvent) CloseHandle(m_shutdownEvent);
    m_shutdownEvent = nullptr;
}

DWORD ExeModule::MonitorMain(LPVOID event) {
    // The handle stays open until the entry point reaps the monitor after it ended.
    Instance().MonitorLoop(static_cast<HANDLE>(event));
    return 0;
}

void ExeModule::MonitorLoop(HANDLE event) {
    for (;;) {
        WaitForSingleObject(event, INFINITE);
        if (m_monitorQuit) return;
        DWORD wait;
        do {
            m_activity = false;
            wait = WaitForSingleObject(event, m_shutdownTimeout);
            if (m_monitorQuit) return;
        } while (wait == WAIT_OBJECT_0);  // the count fell to 0 again: start the idle time anew
        if (m_activity || LockCount() != 0) continue;
        // No new objects from now on; a creation that got in just before still keeps us alive.
        CoSuspendClassObjects();
        if (LockCount() == 0) {
            PostThreadMessageW(MainThread(), WM_QUIT, 0, 0);
            return;  // the entry point closes the event with the thread handle
        }
        CoResumeClassObjects();
    }
}
