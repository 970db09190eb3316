// The process's module: lock count, idle-shutdown monitor and the COM initialisation of the
// process.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/win32/types.h"

// One per process (Instance()). The lock count counts live COM objects of the program plus
// LockServer(TRUE) calls; it changes only by interlocked operations. When it drops to 0 the
// monitor thread waits for the shutdown time-out without another drop to 0; if the count is
// still 0 then, it suspends the class objects and posts WM_QUIT to the thread that runs the
// message loop. Unlike the device's ATL-style monitor, when an object was made while the class
// objects were being suspended, they are resumed again, so later clients are not refused by a
// server that goes on running. Fields other than the lock count are set by the entry point before
// the monitor starts and read by the monitor, so they need no lock.
class ExeModule {
  public:
    static constexpr DWORD kDefaultShutdownTimeoutMs = 5000;
    static constexpr DWORD kDefaultPauseAfterLoopMs = 1000;

    static ExeModule& Instance();

    LONG Lock();
    LONG Unlock();
    LONG LockCount() const;

    // Tests shorten these; the clock is the platform clock, so a ManualClock drives them too.
    void SetTimeouts(DWORD shutdownTimeoutMs, DWORD pauseAfterLoopMs);
    DWORD ShutdownTimeout() const { return m_shutdownTimeout; }
    DWORD PauseAfterLoop() const { return m_pauseAfterLoop; }

    bool InitFailed() const { return m_initFailed; }
    HRESULT InitResult() const { return m_initResult; }

    // The thread that runs the message loop and gets the quit message. Recorded when the module
    // is built and again by the entry point, so that tests can run the server on a thread.
    void SetMainThread(DWORD threadId) { m_mainThreadId.store(threadId); }
    DWORD MainThread() const { return m_mainThreadId.load(); }

    // false only when no class object could be registered: a drop to 0 then quits at once.
    void SetDelayedShutdown(bool delayed) { m_delayedShutdown = delayed; }
    bool DelayedShutdown() const { return m_delayedShutdown; }

    // Creates the shutdown event and the monitor thread; false (nothing left) when either fails.
    bool StartMonitor();
    // Wakes a monitor that still runs (a failed resume) and waits up to waitMs for it to end
    // (after the message loop it has ended by posting the quit message); closes its handles.
    void StopMonitor(DWORD waitMs);

  private:
    ExeModule();
    void CloseMonitor();
    ~ExeModule();
    static DWORD MonitorMain(LPVOID event);
    void MonitorLoop(HANDLE event);

    LONG volatile m_lockCount = 0;
    std::atomic<DWORD> m_mainThreadId;
    DWORD m_shutdownTimeout = kDefaultShutdownTimeoutMs;
    DWORD m_pauseAfterLoop = kDefaultPauseAfterLoopMs;
    bool m_delayedShutdown = true;
    std::atomic<bool> m_activity{false};
    std::mutex m_eventLock;  // guards m_shutdownEvent against closing while a drop to 0 sets it
    HANDLE m_shutdownEvent = nullptr;
    HANDLE m_monitorThread = nullptr;
    std::atomic<bool> m_monitorQuit{false};  // tells the monitor to end without posting
    bool m_comInitialized = false;
    bool m_initFailed = false;
    HRESULT m_initResult = S_OK;  // of the process's COM initialisation
};
