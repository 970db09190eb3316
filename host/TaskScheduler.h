// A pool of worker threads that runs one-shot and periodic tasks at their due times.
#pragma once

#include <condition_variable>
#include <map>
#include <vector>

#include "common/locks.h"
#include "host/LoadSamples.h"
#include "host/SchedulerTask.h"
#include "host/SchedulerWorker.h"
#include "platform/win32/types.h"

// All time comes from the platform clock (CurrentClock()), so a ManualClock drives the
// scheduler in tests. The dispatcher thread waits in steps of at most kDispatchStepMs; each time it
// looks at the queue it compares the change of the system time with the change of the tick count
// since its last look, and when the wall clock went back, or forward by more than the time passed
// plus kClockJumpToleranceMs, every queued task is made due at once, so that a clock change never
// stalls periodic work.
//
// Lock: m_lock guards the task map, the queue, the idle list, the counters and the handle
// counter. It is never held while a callback runs.
class TaskScheduler {
  public:
    static constexpr DWORD kDispatchStepMs = 250;
    static constexpr DWORD kClockJumpToleranceMs = 100;

    // Handles are given out after lastHandle; tests start near 0xFFFFFFFF to see the wrap.
    explicit TaskScheduler(DWORD lastHandle = 0);
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // Creates poolSize workers and the dispatcher; false (and nothing left running) when a
    // thread or event cannot be made, or when already started.
    bool Start(DWORD poolSize);
    // Stops the dispatcher and the workers (waiting for running callbacks, except the caller's
    // own when called from a task of this pool: that worker ends by itself once its task has
    // returned, so the scheduler may be destroyed at once, also from that task) and deletes
    // every task.
    void Stop();

    // due == nullptr means now. periodMs 0 makes a one-shot task. The object, when given, is
    // kept alive while the task exists and while its callback runs. False without memory.
    bool Schedule(TaskCallback callback, void* context, IUnknown* object, const FILETIME* due,
                  DWORD periodMs, DWORD mode, DWORD* handle);
    // True when the task was waiting: it takes the new period and due time. False for an unknown
    // handle, and for a running task, which keeps its due time and takes the new period from its
    // completion on.
    bool Reschedule(DWORD handle, const FILETIME* due, DWORD periodMs);
    // True when the handle was known. A waiting task is deleted now; a running one is made
    // one-shot and deleted at its completion, and with wait the call returns after its callback
    // returned (not when called from that callback itself, which would never return).
    bool Cancel(DWORD handle, bool wait);

    // Makes the dispatcher look at the clock now instead of at the end of its wait step, for an
    // owner that knows the clock has moved. A timed wait counts from when it begins, so code
    // that moves a ManualClock while the dispatcher is about to wait calls this after moving it.
    void Wake();

    // The due time of a waiting task; false when unknown or running.
    bool GetDueTime(DWORD handle, FILETIME* due);

    // Each callback's run is recorded there (for the server status's bandwidth). Set it before
    // Start; the samples must outlive the workers.
    void SetLoadSamples(LoadSamples* samples) { m_loadSamples = samples; }

    LONG ScheduledCount();
    LONG RunningCount();
    LONG CompletedCount();

  private:
    static DWORD DispatcherMain(LPVOID self);
    static DWORD WorkerMain(LPVOID worker);
    void DispatchLoop();
    void WorkerLoop(SchedulerWorker& worker);
    // The thread of a worker that a Stop from its own task orphaned frees its record itself.
    static void FreeOrphan(SchedulerWorker* worker);
    // Under m_lock.
    DWORD NextHandle();
    void Enqueue(SchedulerTask& task);
    void Dequeue(SchedulerTask& task);
    void MakeAllDueNow(ULONGLONG now);
    void CatchClockJump(ULONGLONG now);
    void Complete(SchedulerWorker& worker);
    // Gives the first due task to an idle worker; false when nothing is due. Sets waitMs.
    bool DispatchOne(DWORD& waitMs);
    bool WaitForIdleWorker();
    void DeleteAllTasks();
    void ReleaseThreads();

    CriticalSection m_lock;
    std::condition_variable_any m_completed;  // notified under m_lock at each completion
    std::map<DWORD, SchedulerTask*> m_tasks;
    TaskQueue m_queue;
    DWORD m_lastHandle;
    ULONGLONG m_nextSerial = 1;
    std::vector<SchedulerWorker*> m_workers;
    std::vector<SchedulerWorker*> m_idle;
    HANDLE m_idleSemaphore = nullptr;
    HANDLE m_wake = nullptr;  // auto-reset: the queue's first entry changed, or stop
    HANDLE m_stop = nullptr;  // manual-reset: the dispatcher ends
    HANDLE m_dispatcher = nullptr;
    bool m_running = false;
    LONG m_scheduled = 0;
    LONG m_runningCount = 0;
    LONG m_completedCount = 0;
    ULONGLONG m_lastSystem = 0;  // the clocks at the dispatcher's last look at the queue
    ULONGLONG m_lastTick = 0;
    LoadSamples* m_loadSamples = nullptr;
};
