// The task scheduler: dispatcher thread, worker threads, task queue and completion.
#include "host/TaskScheduler.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "platform/com/apartment.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

// Lets std::condition_variable_any wait on a critical section (entered once by the waiter).
struct SectionLockable {
    CRITICAL_SECTION& section;
    void lock() { EnterCriticalSection(&section); }
    void unlock() { LeaveCriticalSection(&section); }
};

// The worker this thread is, for the thread's whole life: Cancel(wait) and Stop called from its
// task (the callback, or the release of the task's object) must not wait for that task itself.
thread_local SchedulerWorker* t_worker = nullptr;

ULONGLONG Now() {
    return CurrentClock().SystemTime();
}

// A null due time means at once.
ULONGLONG DueOrNow(const FILETIME* due) {
    return due ? FileTimeToUInt64(*due) : Now();
}

void ReleaseAll(const std::vector<IUnknown*>& objects) {
    for (IUnknown* object : objects) object->Release();
}

}  // namespace

TaskScheduler::TaskScheduler(DWORD lastHandle) : m_lastHandle(lastHandle) {}

TaskScheduler::~TaskScheduler() {
    Stop();
}

// Creates the events, the semaphore and the workers first and the dispatcher last, so that nothing
// is handed out before every worker is in m_idle. Returns false when already running or when
// poolSize is 0. Tasks scheduled before the start wait in the queue.
bool TaskScheduler::Start(DWORD poolSize) {
    {
        CWriteLock guard(m_lock);
        if (m_running || poolSize == 0) return false;
        m_running = true;
    }
    // The semaphore takes a signed count; 0x80000000 would turn negative without the limit.
    const LONG size = static_cast<LONG>(std::min<DWORD>(poolSize, 0x7FFFFFFF));
    bool ok;
    {
        // Schedule may run on other threads meanwhile and reads m_wake under the lock.
        CWriteLock guard(m_lock);
        m_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Starts at the full size because all workers are idle by the time the dispatcher runs.
        m_idleSemaphore = CreateSemaphoreW(nullptr, size, size, nullptr);
        ok = m_wake && m_stop && m_idleSemaphore;
        if (ok && !m_queue.empty()) SetEvent(m_wake);
    }
    try {
        for (DWORD i = 0; ok && i < poolSize; ++i) {
            auto* worker = new SchedulerWorker;
            worker->owner = this;
            m_workers.push_back(worker);
            worker->start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            ok = worker->start != nullptr;
            if (ok) {
                worker->thread = CreateThread(nullptr, 0, WorkerMain, worker, 0, &worker->threadId);
                ok = worker->thread != nullptr;
            }
            if (ok) {
                CWriteLock guard(m_lock);
                m_idle.push_back(worker);
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok) {
        // Under the lock, which the dispatcher takes first: a task's Stop finds the handle set.
        CWriteLock guard(m_lock);
        m_dispatcher = CreateThread(nullptr, 0, DispatcherMain, this, 0, nullptr);
        ok = m_dispatcher != nullptr;
    }
    // Stop also copes with a half-built pool, where handles may be null. It deletes the tasks that
    // were already scheduled, too.
    if (!ok) Stop();
    return ok;
}

// Ends the dispatcher, then the workers, then closes the handles and deletes the tasks; each step
// relies on the threads before it being gone. It waits without limit for callbacks still running
// on other workers. With nothing started it just deletes the queued tasks, so the destructor can
// call it after an earlier Stop.
void TaskScheduler::Stop() {
    // Called from a task of this pool, the calling worker cannot be joined: it leaves the pool
    // and frees itself once its task has returned (see WorkerLoop).
    SchedulerWorker* const self = t_worker && t_worker->owner == this ? t_worker : nullptr;
    {
        CWriteLock guard(m_lock);
        m_running = false;
        // Set under the same lock as m_running, which DispatchOne checks before it writes kRun, so
        // a quit command is not overwritten.
        for (SchedulerWorker* worker : m_workers) worker->command = SchedulerWorker::kQuit;
        if (self) std::erase(m_workers, self);
    }
    if (self) self->owner = nullptr;
    if (m_stop) SetEvent(m_stop);
    if (m_wake) SetEvent(m_wake);
    // Joined before the workers, because the dispatcher still writes to their records and signals
    // their start events.
    if (m_dispatcher) WaitForSingleObject(m_dispatcher, INFINITE);
    for (SchedulerWorker* worker : m_workers) {
        if (worker->thread) {
            // An idle worker wakes at once; a busy one finds the event still set when its task is
            // done.
            SetEvent(worker->start);
            WaitForSingleObject(worker->thread, INFINITE);
        }
    }
    ReleaseThreads();
    DeleteAllTasks();
}

void TaskScheduler::ReleaseThreads() {
    for (SchedulerWorker* worker : m_workers) {
        // A task handed over just before Stop and never run keeps the reference it was given.
        if (worker->object) worker->object->Release();
        if (worker->thread) CloseHandle(worker->thread);
        if (worker->start) CloseHandle(worker->start);
        delete worker;
    }
    {
        CWriteLock guard(m_lock);
        m_workers.clear();
        m_idle.clear();
    }
    HANDLE handles[4];
    {
        // Enqueue and Wake on other threads read m_wake under the lock; clearing it there before
        // closing keeps them from signalling a closed handle.
        CWriteLock guard(m_lock);
        handles[0] = std::exchange(m_dispatcher, nullptr);
        handles[1] = std::exchange(m_idleSemaphore, nullptr);
        handles[2] = std::exchange(m_wake, nullptr);
        handles[3] = std::exchange(m_stop, nullptr);
    }
    for (HANDLE handle : handles) {
        if (handle) CloseHandle(handle);
    }
}

void TaskScheduler::DeleteAllTasks() {
    std::vector<IUnknown*> objects;
    {
        CWriteLock guard(m_lock);
        for (auto& [handle, task] : m_tasks) {
            if (task->object) objects.push_back(task->object);
            delete task;
        }
        m_tasks.clear();
        m_queue.clear();
        m_scheduled = 0;
        // A task that called Stop does not reach Complete, and neither does one dropped during
        // hand-over, so their counts are cleared here.
        m_runningCount = 0;
        m_completed.notify_all();
    }
    // Released outside the lock, since a last release can run a destructor that calls back into
    // the scheduler.
    ReleaseAll(objects);
}

// Adds the task to the map and the queue as one step under the lock. The handle is written before
// the lock is released, so it is set before the callback can run. When memory runs out nothing
// stays behind and the result is false.
bool TaskScheduler::Schedule(TaskCallback callback, void* context, IUnknown* object,
                             const FILETIME* due, DWORD periodMs, DWORD mode, DWORD* handle) {
    SchedulerTask* task = nullptr;
    try {
        task = new SchedulerTask;
        task->due = DueOrNow(due);
        task->periodMs = periodMs;
        task->mode = mode;
        task->callback = callback;
        task->context = context;
        CWriteLock guard(m_lock);
        task->handle = NextHandle();
        task->serial = m_nextSerial++;
        m_tasks.emplace(task->handle, task);
        try {
            Enqueue(*task);
        } catch (const std::bad_alloc&) {
            m_tasks.erase(task->handle);
            throw;
        }
        // The reference is taken only after everything that can throw, so the failure path has
        // none to give back.
        task->object = object;
        if (object) object->AddRef();
        if (handle) *handle = task->handle;
        return true;
    } catch (const std::bad_alloc&) {
        delete task;
        return false;
    }
}

bool TaskScheduler::Reschedule(DWORD handle, const FILETIME* due, DWORD periodMs) {
    CWriteLock guard(m_lock);
    auto it = m_tasks.find(handle);
    if (it == m_tasks.end()) return false;
    SchedulerTask& task = *it->second;
    task.periodMs = periodMs;
    // A running task takes the new period when it completes, but its due time is not changed and
    // the call returns false.
    if (!task.queued) return false;
    // Must come before the change of due, which is part of the key the queue entry is found by.
    Dequeue(task);
    task.due = DueOrNow(due);
    Enqueue(task);  // reuses the node just taken out
    return true;
}

// Deletes a queued task at once. A task already taken from the queue still finishes its run, and
// with wait set the call blocks until then. Returns false only for an unknown handle.
bool TaskScheduler::Cancel(DWORD handle, bool wait) {
    IUnknown* object = nullptr;
    {
        SectionLockable section{m_lock};
        std::unique_lock guard(section);
        auto it = m_tasks.find(handle);
        if (it == m_tasks.end()) return false;
        SchedulerTask* task = it->second;
        if (task->queued) {
            Dequeue(*task);
            m_tasks.erase(it);
            object = task->object;
            delete task;
        } else {
            // With no period, Complete deletes the task instead of queueing it again.
            task->periodMs = 0;
            const ULONGLONG serial = task->serial;
            const bool own = t_worker && t_worker->owner == this && t_worker->taskSerial == serial;
            if (wait && !own) {
                // The wait leaves the lock so that Complete can enter it. The serial tells this
                // task from a later one that got the same handle after the numbers wrapped.
                m_completed.wait(guard, [&] {
                    auto found = m_tasks.find(handle);
                    return found == m_tasks.end() || found->second->serial != serial;
                });
            }
        }
    }
    if (object) object->Release();
    return true;
}

// Makes the dispatcher look at the clock and the queue now instead of at the end of its wait.
void TaskScheduler::Wake() {
    CReadLock guard(m_lock);
    if (m_wake) SetEvent(m_wake);
}

bool TaskScheduler::GetDueTime(DWORD handle, FILETIME* due) {
    CReadLock guard(m_lock);
    auto it = m_tasks.find(handle);
    if (it == m_tasks.end() || !it->second->queued) return false;
    *due = UInt64ToFileTime(it->second->due);
    return true;
}

LONG TaskScheduler::ScheduledCount() {
    CReadLock guard(m_lock);
    return m_scheduled;
}

// Includes a due task still waiting for a worker: with two busy workers and a third task taken
// from the queue, the count is 3.
LONG TaskScheduler::RunningCount() {
    CReadLock guard(m_lock);
    return m_runningCount;
}

// Counts runs, not tasks, and goes on across Stop and Start.
LONG TaskScheduler::CompletedCount() {
    CReadLock guard(m_lock);
    return m_completedCount;
}

// Needs the lock. Skips 0 and handles in use: after 0xFFFFFFFF comes 1, or 2 if 1 is still taken.
DWORD TaskScheduler::NextHandle() {
    do {
        if (++m_lastHandle == 0) m_lastHandle = 1;
    } while (m_tasks.count(m_lastHandle) != 0);
    return m_lastHandle;
}

// Needs the lock. The entry's key is the due time and then the handle, and must stay equal to the
// task's own due while it is queued.
void TaskScheduler::Enqueue(SchedulerTask& task) {
    TaskQueue::iterator it;
    if (task.node) {
        task.node.value() = {task.due, task.handle};
        it = m_queue.insert(std::move(task.node)).position;
    } else {
        it = m_queue.emplace(task.due, task.handle).first;  // only a new task allocates
    }
    task.queued = true;
    ++m_scheduled;
    // Only a new first entry shortens the dispatcher's wait; the others are found in their turn.
    if (it == m_queue.begin() && m_wake) SetEvent(m_wake);
}

// Keeps the extracted node in the task, so that queueing it again needs no memory and cannot fail
// in Complete.
void TaskScheduler::Dequeue(SchedulerTask& task) {
    task.node = m_queue.extract({task.due, task.handle});
    task.queued = false;
    --m_scheduled;
}

void TaskScheduler::MakeAllDueNow(ULONGLONG now) {
    // Moves the nodes themselves, so that the dispatcher needs no memory here.
    TaskQueue requeued;
    while (!m_queue.empty()) {
        TaskQueue::node_type node = m_queue.extract(m_queue.begin());
        m_tasks.find(node.value().second)->second->due = now;
        node.value().first = now;
        requeued.insert(std::move(node));
    }
    // With equal due times the handle decides the order: entries for handles 9 and 3, due in that
    // order, now run as 3, 9.
    m_queue.swap(requeued);
}

DWORD TaskScheduler::DispatcherMain(LPVOID self) {
    static_cast<TaskScheduler*>(self)->DispatchLoop();
    return 0;
}

void TaskScheduler::DispatchLoop() {
    {
        CWriteLock guard(m_lock);
        m_lastSystem = Now();
        m_lastTick = CurrentClock().TickCount();
    }
    for (;;) {
        DWORD waitMs = kDispatchStepMs;
        while (DispatchOne(waitMs)) {
        }
        {
            CReadLock guard(m_lock);
            if (!m_running) return;
        }
        // The wait is capped even with an empty queue, so that a changed wall clock is noticed
        // within one step. A signal given before the wait begins is kept by the event.
        WaitForSingleObject(m_wake, std::min(waitMs, kDispatchStepMs));
    }
}

void TaskScheduler::CatchClockJump(ULONGLONG now) {
    // Both clocks moved over the same interval: a difference means the wall clock was set. It is
    // checked with the very reading that decides what is due, so a forward jump never runs a
    // burst of overdue periods first.
    const ULONGLONG tick = CurrentClock().TickCount();
    const LONGLONG systemMs =
        static_cast<LONGLONG>(now - m_lastSystem) / static_cast<LONGLONG>(kFileTimeUnitsPerMs);
    const LONGLONG tickMs = static_cast<LONGLONG>(tick - m_lastTick);
    // After a step back of an hour, a task due in 500 ms would otherwise wait an hour longer.
    // After a step forward of an hour, a fixed-rate task with a period of 1000 ms would run about
    // 3600 times in a row; now it runs once.
    if (systemMs < 0 || systemMs > tickMs + kClockJumpToleranceMs) MakeAllDueNow(now);
    m_lastSystem = now;
    m_lastTick = tick;
}

// Hands the first due task to an idle worker. True means that another may be due; false means that
// nothing is due or the pool is stopping, with waitMs shortened when a later task is known.
bool TaskScheduler::DispatchOne(DWORD& waitMs) {
    DWORD handle;
    ULONGLONG serial;
    {
        CWriteLock guard(m_lock);
        if (!m_running) return false;
        const ULONGLONG now = Now();
        CatchClockJump(now);
        if (m_queue.empty()) return false;
        const auto [due, first] = *m_queue.begin();
        if (due > now) {
            // Rounded up, so that less than a millisecond does not become 0 and make the loop
            // spin. At 10,000 units per millisecond, 25,001 units give 3 ms.
            const ULONGLONG ms = (due - now + kFileTimeUnitsPerMs - 1) / kFileTimeUnitsPerMs;
            waitMs = static_cast<DWORD>(std::min<ULONGLONG>(ms, kDispatchStepMs));
            return false;
        }
        SchedulerTask& task = *m_tasks.find(first)->second;
        Dequeue(task);
        ++m_runningCount;
        handle = task.handle;
        serial = task.serial;
    }
    // Waits without the lock, because Complete needs it to give a worker back. The task stays in
    // the map meanwhile, since Cancel does not delete a task that is out of the queue.
    if (!WaitForIdleWorker()) {
        CWriteLock guard(m_lock);
        --m_runningCount;
        return false;
    }
    SchedulerWorker* worker;
    {
        CWriteLock guard(m_lock);
        if (!m_running) return false;  // Stop deletes the task
        SchedulerTask& task = *m_tasks.find(handle)->second;
        worker = m_idle.front();
        m_idle.erase(m_idle.begin());
        worker->command = SchedulerWorker::kRun;
        worker->taskHandle = handle;
        worker->taskSerial = serial;
        worker->callback = task.callback;
        worker->context = task.context;
        worker->object = task.object;
        // The run has its own reference: a Stop from the callback deletes the task and its
        // reference while the object is still in use.
        if (worker->object) worker->object->AddRef();
    }
    SetEvent(worker->start);
    return true;
}

bool TaskScheduler::WaitForIdleWorker() {
    const HANDLE handles[] = {m_idleSemaphore, m_stop};
    // If both are signalled the lower index wins, so a stopping pool can still return true;
    // DispatchOne therefore checks m_running again.
    return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
}

DWORD TaskScheduler::WorkerMain(LPVOID worker) {
    auto* self = static_cast<SchedulerWorker*>(worker);
    self->owner->WorkerLoop(*self);
    return 0;
}

void TaskScheduler::WorkerLoop(SchedulerWorker& worker) {
    // Callbacks call into COM objects: each worker joins the multithreaded apartment.
    const bool comInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    t_worker = &worker;
    for (;;) {
        WaitForSingleObject(worker.start, INFINITE);
        TaskCallback callback;
        void* context;
        IUnknown* object;
        {
            CReadLock guard(m_lock);
            // A quit that arrives before the command is read wins over a task just handed over.
            if (worker.command == SchedulerWorker::kQuit) break;
            callback = worker.callback;
            context = worker.context;
            object = worker.object;
        }
        const ULONGLONG began = Now();
        callback(context);
        if (object) object->Release();
        // A Stop from this task orphans the worker, and the scheduler may be gone by now: from
        // here on the thread touches only its own worker record.
        if (!worker.owner) break;
        if (m_loadSamples) m_loadSamples->Record(began, Now());
        Complete(worker);
        if (!worker.owner) break;
    }
    // Cleared before the record can be deleted, so the thread keeps no pointer to it. Only a Stop
    // on this same thread clears owner, which is why it is read without the lock.
    t_worker = nullptr;
    if (!worker.owner) FreeOrphan(&worker);
    if (comInitialized) CoUninitialize();
}

void TaskScheduler::FreeOrphan(SchedulerWorker* worker) {
    // Closing the handle does not end the running thread; nobody joins an orphan.
    CloseHandle(worker->thread);
    CloseHandle(worker->start);
    delete worker;
}

void TaskScheduler::Complete(SchedulerWorker& worker) {
    IUnknown* object = nullptr;
    {
        CWriteLock guard(m_lock);
        --m_runningCount;
        ++m_completedCount;
        auto it = m_tasks.find(worker.taskHandle);
        if (it != m_tasks.end() && it->second->serial == worker.taskSerial) {
            SchedulerTask* task = it->second;
            if (task->periodMs == 0) {
                m_tasks.erase(it);
                object = task->object;
                delete task;
            } else {
                const ULONGLONG period = task->periodMs * kFileTimeUnitsPerMs;
                // For a task due at 0 ms with a period of 1000 that ends at 300, fixed delay gives
                // 1300 and otherwise 1000. After a run of 2500 ms the latter is already past, so
                // the task runs again at once. It is queued only here, after its run, so its runs
                // do not overlap.
                task->due = (task->mode == kTaskModeFixedDelay ? Now() : task->due) + period;
                Enqueue(*task);
            }
        }
        // WorkerLoop has already released this reference; left set, ReleaseThreads would release
        // it again.
        worker.object = nullptr;
        m_idle.push_back(&worker);
        // The count rises under the same lock as m_idle, so whoever gets past the semaphore finds
        // a worker in the list.
        ReleaseSemaphore(m_idleSemaphore, 1, nullptr);
        m_completed.notify_all();
    }
    // Must be outside the lock: a destructor may call Stop, which waits for the dispatcher, and
    // the dispatcher needs the lock to finish.
    if (object) object->Release();
}
