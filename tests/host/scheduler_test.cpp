// The task scheduler on the manual clock: dispatch order, periods, cancel, clock jumps, handles.
#include "host/TaskScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/clock.h"
#include "tests/support/wait_until.h"

namespace {

// Runs a TaskScheduler on a manual clock and checks when callbacks start, how they overlap and
// what is left once they end. Each Probe or similar struct is handed to Schedule as the callback
// context: pool threads write to it, and the test thread polls its atomics with WaitUntil before
// it asserts. Time passes when the test advances the clock or a callback sleeps, so start times
// can be compared exactly in FILETIME units, with kMs as the factor. The contexts live on the
// test's stack, so a test must see its task completed, cancelled or stopped before it returns.
constexpr ULONGLONG kMs = kFileTimeUnitsPerMs;

// A counted object to see that the scheduler holds and releases its reference.
class CountedObject final : public IUnknown {
  public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // Reaching zero deletes nothing: the test keeps the object on its stack and reads refs after
    // the scheduler has let go.
    ULONG Release() override { return --refs; }
    // The initial 1 stands for the test itself, so a count back at 1 means that the scheduler has
    // returned all its references.
    std::atomic<ULONG> refs{1};
};

// What a task's callback sees and does: it records its start times and may block until told.
struct Probe {
    // OnRun uses this without a null check, so it must be set before the task can run.
    ManualClock* clock = nullptr;
    TaskScheduler* scheduler = nullptr;
    // Filled in after the scheduler has returned it. A callback that reads it must therefore be
    // scheduled before the pool starts.
    DWORD handle = 0;
    DWORD sleepMs = 0;
    // With block set, a run spins until released becomes true. released is not reset by the probe,
    // so later runs pass straight through.
    bool block = false;
    bool cancelSelf = false;
    bool cancelSelfWaits = false;
    std::atomic<bool> released{false};
    // Goes up after the start time is stored, so a test that has seen starts == n may read
    // StartTime(n - 1).
    std::atomic<int> starts{0};
    std::atomic<int> inside{0};
    // The highest number of runs that were inside the callback together; 1 proves that they did
    // not overlap.
    std::atomic<int> maxInside{0};
    // Set as the last step of a run and not cleared again, so it tells about the first return, not
    // about later ones.
    std::atomic<bool> returned{false};
    std::mutex lock;
    std::vector<ULONGLONG> startTimes;

    static void Run(void* context) { static_cast<Probe*>(context)->OnRun(); }

    // Records the run first, then cancels, blocks and sleeps as the test asked. The start time is
    // taken before the sleep, which would move the manual clock.
    void OnRun() {
        const int now = ++inside;
        // Raises maxInside without a lock. A failed exchange reloads seen, so the loop ends once
        // the stored maximum is at least now: if runs with 1 and 2 race, 2 remains whichever
        // stores first.
        int seen = maxInside.load();
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard guard(lock);
            startTimes.push_back(clock->SystemTime());
        }
        ++starts;
        if (cancelSelf) cancelResult = scheduler->Cancel(handle, cancelSelfWaits);
        while (block && !released) std::this_thread::yield();
        // On the manual clock this moves the time forward, so a value of 300 makes the callback
        // appear to last 300 ms.
        if (sleepMs) Sleep(sleepMs);
        --inside;
        returned = true;
    }
    // Locked because a pool thread may be appending to the vector. at() throws for a run that has
    // not been recorded instead of reading past the end.
    ULONGLONG StartTime(size_t i) {
        std::lock_guard guard(lock);
        return startTimes.at(i);
    }
    std::atomic<bool> cancelResult{false};
};

// Shared setup for the scheduler tests: a manual clock, a scheduler that is not yet started, and
// helpers that tie a Probe to both.
class TaskSchedulerTest : public ::testing::Test {
  protected:
    // The task count is static and outlives a single test, so leaks are judged against this
    // starting value and not against zero.
    void SetUp() override { liveTasksBefore = SchedulerTask::Counts().live.load(); }

    // Moves the manual clock and tells the dispatcher, which may be just about to start a wait.
    void Advance(ULONGLONG ms) {
        clock.Advance(ms);
        scheduler.Wake();
    }
    FILETIME At(ULONGLONG time) { return UInt64ToFileTime(time); }
    ULONGLONG Now() { return clock.SystemTime(); }
    // due starts at zero, so a failed lookup gives a defined value next to the failed expectation.
    ULONGLONG DueTime(DWORD handle) {
        FILETIME due{};
        EXPECT_TRUE(scheduler.GetDueTime(handle, &due));
        return FileTimeToUInt64(due);
    }
    // Waits until the task is back in the queue after completion number n.
    bool WaitRequeued(LONG completions) {
        // The completion count alone would not prove that the task is queued again, so this also
        // wants nothing running and something scheduled. It does not tell tasks apart: a test with
        // several checks for the exact count as well.
        return WaitUntil([&] {
            return scheduler.CompletedCount() >= completions && scheduler.RunningCount() == 0 &&
                   scheduler.ScheduledCount() >= 1;
        });
    }
    // The probe gets its clock and scheduler before the call, because a started pool may run the
    // callback before Schedule returns. A null due time makes the task due at once, and period 0
    // makes it run once.
    DWORD Schedule(Probe& probe, const FILETIME* due, DWORD period, DWORD mode = kTaskModeFixedRate,
                   IUnknown* object = nullptr) {
        probe.clock = &clock;
        probe.scheduler = &scheduler;
        DWORD handle = 0;
        // EXPECT and not ASSERT, since a gtest ASSERT returns without a value and cannot be used
        // in a function that returns a handle.
        EXPECT_TRUE(scheduler.Schedule(Probe::Run, &probe, object, due, period, mode, &handle));
        probe.handle = handle;
        return handle;
    }

    // The order of these members matters: they are destroyed in reverse, so the scheduler goes
    // while the clock still exists.
    ManualClock clock;
    ScopedClock scopedClock{clock};
    TaskScheduler scheduler;
    LONG liveTasksBefore = 0;
};

// Two threads and three blocked callbacks make the third wait for a thread, not for its time.
TEST_F(TaskSchedulerTest, PoolOfTwoStartsTwoDueTasksAndTheThirdWhenTheFirstReturns) {
    Probe first, second, third;
    for (Probe* p : {&first, &second, &third}) p->block = true;
    // Due 30, 20 and 10 ms ago but queued in the opposite order. If the order of the calls
    // decided, third would start first.
    const FILETIME d1 = At(Now() - 30 * kMs), d2 = At(Now() - 20 * kMs), d3 = At(Now() - 10 * kMs);
    // Queued before the pool starts, so that due-time order alone decides.
    Schedule(third, &d3, 0);
    Schedule(second, &d2, 0);
    Schedule(first, &d1, 0);
    ASSERT_TRUE(scheduler.Start(2));

    ASSERT_TRUE(WaitUntil([&] { return first.starts == 1 && second.starts == 1; }));
    // A missing start cannot be waited for, so the test lets things settle to give a wrong third
    // start time to appear.
    Settle();
    EXPECT_EQ(third.starts, 0);
    // third has not started, yet it no longer counts as scheduled: a due task leaves that count
    // before a thread picks it up.
    EXPECT_EQ(scheduler.ScheduledCount(), 0);

    first.released = true;
    ASSERT_TRUE(WaitUntil([&] { return third.starts == 1; }));
    // second is still blocked, so third must have taken the thread that first gave back.
    EXPECT_EQ(second.returned, false);
    second.released = third.released = true;
    ASSERT_TRUE(WaitUntil([&] { return scheduler.CompletedCount() == 3; }));
    EXPECT_EQ(scheduler.RunningCount(), 0);
    EXPECT_EQ(SchedulerTask::Counts().live.load(), liveTasksBefore);
}

// A scheduling mode and the distance it should give from one start to the next.
struct PeriodCase {
    DWORD mode;
    ULONGLONG intervalMs;
};

void PrintTo(const PeriodCase& c, std::ostream* os) {
    *os << "mode " << c.mode << ", every " << c.intervalMs << " ms";
}

class TaskSchedulerPeriodTest : public TaskSchedulerTest,
                                public ::testing::WithParamInterface<PeriodCase> {};

// Follows four starts and compares each due time with the start before it. At fixed rate the
// period runs from start to start, 1000 ms. At fixed delay it begins when the callback returns, so
// 300 + 1000 = 1300 ms.
TEST_P(TaskSchedulerPeriodTest, APeriodicTaskWithA300MsCallbackStartsAtItsModesInterval) {
    ASSERT_TRUE(scheduler.Start(2));
    Probe probe;
    probe.sleepMs = 300;  // advances the manual clock
    const DWORD handle = Schedule(probe, nullptr, 1000, GetParam().mode);
    for (LONG run = 1; run <= 3; ++run) {
        ASSERT_TRUE(WaitRequeued(run));
        const ULONGLONG due = DueTime(handle);
        EXPECT_EQ(due, probe.StartTime(run - 1) + GetParam().intervalMs * kMs);
        // The callback's sleep has already moved the clock by 300 ms, so this adds the remainder:
        // 700 ms at fixed rate, 1000 ms at fixed delay.
        Advance((due - Now()) / kMs);
        ASSERT_TRUE(WaitUntil([&] { return probe.starts == run + 1; }));
        EXPECT_EQ(probe.StartTime(run), due);
    }
    // The fourth run may still be inside its callback; the waiting cancel keeps the probe in place
    // until it is out.
    EXPECT_TRUE(scheduler.Cancel(handle, true));
}

INSTANTIATE_TEST_SUITE_P(Modes, TaskSchedulerPeriodTest,
                         ::testing::Values(PeriodCase{kTaskModeFixedRate, 1000},
                                           PeriodCase{kTaskModeFixedDelay, 1300}));

TEST_F(TaskSchedulerTest, ACallbackLongerThanItsPeriodIsNeverRunTwiceAtOnceAndIsDueAgainAtOnce) {
    ASSERT_TRUE(scheduler.Start(2));
    Probe probe;
    // With 250 ms of work and a period of 100 ms, the next start is overdue when the callback
    // returns. No Advance is needed, as the sleeps alone drive the clock.
    probe.sleepMs = 250;
    const DWORD handle = Schedule(probe, nullptr, 100);
    ASSERT_TRUE(WaitUntil([&] { return probe.starts >= 5; }));
    EXPECT_TRUE(scheduler.Cancel(handle, true));
    // The pool has a second free thread, so it is the scheduler's own rule that prevents an
    // overlap, not a lack of threads.
    EXPECT_EQ(probe.maxInside, 1);
    // Each run started as soon as the one before returned: the clock moves only by the sleeps.
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(probe.StartTime(i) - probe.StartTime(i - 1), 250 * kMs);
}

class TaskSchedulerSelfCancelTest : public TaskSchedulerTest,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(TaskSchedulerSelfCancelTest, CancelFromInsideItsOwnCallbackDeletesItAfterTheCallback) {
    Probe probe;
    probe.cancelSelf = true;
    probe.cancelSelfWaits = GetParam();                  // waiting for itself must not hang
    const DWORD handle = Schedule(probe, nullptr, 100);  // the callback needs its handle
    ASSERT_TRUE(scheduler.Start(2));
    ASSERT_TRUE(WaitUntil([&] { return scheduler.CompletedCount() == 1; }));
    EXPECT_TRUE(probe.cancelResult);
    FILETIME due;
    EXPECT_FALSE(scheduler.GetDueTime(handle, &due));
    // The first cancel used up the handle, so a second one finds nothing and reports false.
    EXPECT_FALSE(scheduler.Cancel(handle, false));
    EXPECT_EQ(scheduler.ScheduledCount(), 0);
    EXPECT_EQ(SchedulerTask::Counts().live.load(), liveTasksBefore);
    // A hundred periods of 100 ms pass; a task still queued somewhere would start again here.
    Advance(10000);
    Settle();
    EXPECT_EQ(probe.starts, 1);
}

INSTANTIATE_TEST_SUITE_P(WaitFlag, TaskSchedulerSelfCancelTest, ::testing::Bool());

class TaskSchedulerClockJumpTest : public TaskSchedulerTest,
                                   public ::testing::WithParamInterface<LONGLONG> {};

// Old due times lie far ahead after a backward shift and have passed after a forward one. In both
// cases each task runs once at once, and its next due time is counted from the new clock.
TEST_P(TaskSchedulerClockJumpTest, SettingTheClockMakesEveryQueuedTaskDueAtOnceAndKeepsPeriods) {
    ASSERT_TRUE(scheduler.Start(2));
    Probe a, b, c;
    const DWORD ha = Schedule(a, nullptr, 1000, kTaskModeFixedRate);
    const DWORD hb = Schedule(b, nullptr, 1000, kTaskModeFixedDelay);
    const DWORD hc = Schedule(c, nullptr, 5000, kTaskModeFixedRate);
    ASSERT_TRUE(WaitRequeued(3));
    // WaitRequeued is content with one queued task, so this checks that all three are back before
    // the clock jumps.
    ASSERT_TRUE(WaitUntil([&] { return scheduler.ScheduledCount() == 3; }));

    clock.ShiftSystemTime(GetParam());
    Advance(TaskScheduler::kDispatchStepMs);  // lets the dispatcher's current step end
    ASSERT_TRUE(WaitUntil([&] { return a.starts == 2 && b.starts == 2 && c.starts == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return scheduler.ScheduledCount() == 3; }));
    // These callbacks do not sleep, so the clock stands still while they run and all three must
    // record the same time.
    const ULONGLONG ranAt = a.StartTime(1);
    EXPECT_EQ(b.StartTime(1), ranAt);
    EXPECT_EQ(c.StartTime(1), ranAt);
    EXPECT_EQ(DueTime(ha), ranAt + 1000 * kMs);
    // The same as for fixed rate, because the callback takes no time on the manual clock.
    EXPECT_EQ(DueTime(hb), ranAt + 1000 * kMs);
    EXPECT_EQ(DueTime(hc), ranAt + 5000 * kMs);

    // Reaches the 1000 ms periods of a and b, while c still has 4000 ms to go.
    Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return a.starts == 3 && b.starts == 3; }));
    EXPECT_EQ(c.starts, 2);
    scheduler.Stop();  // before the probes go
}

INSTANTIATE_TEST_SUITE_P(BackAndForward, TaskSchedulerClockJumpTest,
                         ::testing::Values(-3600000LL, 3600000LL));

TEST_F(TaskSchedulerTest, HandlesAreNeverZeroAcrossTheWrap) {
    // The seed is the last handle given out: the next is 0xFFFFFFFF, then the count would wrap to
    // 0, which is skipped for 1. This scheduler is never started, so the probe needs no clock.
    TaskScheduler wrapping(0xFFFFFFFE);
    const FILETIME later = At(Now() + 3600000 * kMs);
    Probe probe;
    std::vector<DWORD> handles(3);
    for (DWORD& h : handles)
        ASSERT_TRUE(wrapping.Schedule(Probe::Run, &probe, nullptr, &later, 0, 0, &h));
    EXPECT_EQ(handles, (std::vector<DWORD>{0xFFFFFFFF, 1, 2}));
    for (DWORD h : handles) EXPECT_TRUE(wrapping.Cancel(h, false));
}

// The cancel runs on a second thread because it blocks until the callback returns, and the
// callback waits for this thread to release it.
TEST_F(TaskSchedulerTest, CancelWithWaitFromAnotherThreadReturnsOnlyAfterTheCallbackReturned) {
    ASSERT_TRUE(scheduler.Start(1));
    Probe probe;
    probe.block = true;
    const DWORD handle = Schedule(probe, nullptr, 1000);
    ASSERT_TRUE(WaitUntil([&] { return probe.starts == 1; }));
    std::atomic<bool> cancelled{false};
    bool cancelResult = false;
    std::thread canceller([&] {
        cancelResult = scheduler.Cancel(handle, true);
        // Checked right after Cancel returns; an early return would find the callback still
        // spinning and returned false.
        EXPECT_TRUE(probe.returned);
        cancelled = true;
    });
    Settle();
    EXPECT_FALSE(cancelled);
    // Must come before the join: the canceller waits for the callback, and the callback waits for
    // this flag.
    probe.released = true;
    canceller.join();
    // A plain bool written by the other thread, safe to read here because the join comes first.
    EXPECT_TRUE(cancelResult);
    EXPECT_EQ(scheduler.ScheduledCount(), 0);
    EXPECT_EQ(SchedulerTask::Counts().live.load(), liveTasksBefore);
}

TEST_F(TaskSchedulerTest, RescheduleMovesAWaitingTaskAndGivesARunningOneItsPeriodAtCompletion) {
    ASSERT_TRUE(scheduler.Start(1));
    Probe probe;
    // The clock is not moved towards this time, so the first run below can come only from the
    // reschedule.
    const FILETIME later = At(Now() + 60000 * kMs);
    const DWORD handle = Schedule(probe, &later, 1000);
    EXPECT_TRUE(scheduler.Reschedule(handle, nullptr, 500));
    ASSERT_TRUE(WaitRequeued(1));
    EXPECT_EQ(DueTime(handle), probe.StartTime(0) + 500 * kMs);

    // Not atomic, so it is changed while the task waits in the queue and no callback can be
    // reading it.
    probe.block = true;
    Advance(500);
    ASSERT_TRUE(WaitUntil([&] { return probe.starts == 2; }));
    // False because the task is running and cannot be moved, but the new period is kept: the next
    // due time is 2000 ms after this start, not 500.
    EXPECT_FALSE(scheduler.Reschedule(handle, nullptr, 2000));
    probe.released = true;
    ASSERT_TRUE(WaitRequeued(2));
    EXPECT_EQ(DueTime(handle), probe.StartTime(1) + 2000 * kMs);
    EXPECT_FALSE(scheduler.Reschedule(0x7777, nullptr, 10));
    EXPECT_FALSE(scheduler.Cancel(0x7777, true));
    scheduler.Stop();  // before the probe goes
}

TEST_F(TaskSchedulerTest, TheObjectIsHeldWhileTheTaskExistsAndStopReleasesEveryTask) {
    CountedObject object;
    Probe running, waiting;
    running.block = true;
    ASSERT_TRUE(scheduler.Start(2));
    Schedule(running, nullptr, 1000, kTaskModeFixedRate, &object);
    const FILETIME later = At(Now() + 60000 * kMs);
    Schedule(waiting, &later, 0, kTaskModeFixedRate, &object);
    ASSERT_TRUE(WaitUntil([&] { return running.starts == 1; }));
    // The test's own reference makes the fourth. The callback has one to itself, so the object
    // stays while it runs.
    EXPECT_EQ(object.refs, 4u);  // two tasks and the running callback
    EXPECT_EQ(scheduler.RunningCount(), 1);
    EXPECT_EQ(scheduler.ScheduledCount(), 1);
    // Stop waits for the blocked callback, so it needs its own thread while this one releases the
    // probe.
    std::thread stopper([&] { scheduler.Stop(); });
    Settle();
    running.released = true;
    stopper.join();
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(scheduler.ScheduledCount(), 0);
    EXPECT_EQ(SchedulerTask::Counts().live.load(), liveTasksBefore);
    // total counts tasks created and does not fall when they go, so only a lower bound can be
    // checked.
    EXPECT_GE(SchedulerTask::Counts().total.load(), 2);
}

// Who destroys a pool after a callback of its own has stopped it: the thread that made it, the
// callback itself, or the last release of the task's object, as a server module that owns its
// pools goes with the last reference a task held.
enum class SelfStopEnd { OwnerThread, TheCallback, TheTaskObject };

void PrintTo(SelfStopEnd end, std::ostream* os) {
    *os << (end == SelfStopEnd::OwnerThread   ? "owner thread"
            : end == SelfStopEnd::TheCallback ? "the callback"
                                              : "the task object");
}

// Serves as the callback's context and, in one case, also as the object the task holds. It lives
// on the test's stack and deletes only its pool, not itself.
struct SelfStop : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // With TheTaskObject the last release deletes the pool while the pool is still letting go of
    // the task, so the scheduler must not touch its own members after that release.
    ULONG Release() override {
        const ULONG left = --refs;
        if (left == 0 && end == SelfStopEnd::TheTaskObject) Destroy();
        return left;
    }
    // Stop is called on a pool thread and must not wait for the callback it is called from. With
    // TheCallback the pool is even deleted before the callback returns.
    static void Run(void* context) {
        auto* self = static_cast<SelfStop*>(context);
        self->pool->Stop();
        self->stopped = true;
        if (self->end == SelfStopEnd::TheCallback) self->Destroy();
    }
    void Destroy() {
        delete pool;
        // Set after the delete, so the test, which waits for it, keeps this struct alive until the
        // pool is gone.
        destroyed = true;
    }

    TaskScheduler* pool = new TaskScheduler;
    SelfStopEnd end = SelfStopEnd::OwnerThread;
    std::atomic<ULONG> refs{0};  // only the task holds it
    std::atomic<bool> stopped{false};
    std::atomic<bool> destroyed{false};
};

class TaskSchedulerSelfStopTest : public TaskSchedulerTest,
                                  public ::testing::WithParamInterface<SelfStopEnd> {};

TEST_P(TaskSchedulerSelfStopTest, StopFromItsOwnCallbackReturnsAndThePoolCanBeDestroyed) {
    SelfStop task;
    task.end = GetParam();
    // In the other two cases the task holds no object, so refs stays 0 and Release plays no part.
    IUnknown* object = task.end == SelfStopEnd::TheTaskObject ? &task : nullptr;
    ASSERT_TRUE(task.pool->Schedule(SelfStop::Run, &task, object, nullptr, 1000, kTaskModeFixedRate,
                                    nullptr));
    ASSERT_TRUE(task.pool->Start(2));
    ASSERT_TRUE(WaitUntil([&] { return task.stopped.load(); }));
    if (task.end == SelfStopEnd::OwnerThread) {
        // Stopped from inside, the pool starts again and runs tasks as before.
        ASSERT_TRUE(task.pool->Start(1));
        Probe probe;
        // Set by hand, because the fixture's Schedule helper queues on the fixture's scheduler and
        // not on this pool.
        probe.clock = &clock;
        ASSERT_TRUE(task.pool->Schedule(Probe::Run, &probe, nullptr, nullptr, 0, 0, nullptr));
        ASSERT_TRUE(WaitUntil([&] { return probe.returned.load(); }));
        task.Destroy();
    }
    ASSERT_TRUE(WaitUntil([&] { return task.destroyed.load(); }));
    EXPECT_EQ(task.refs, 0u);
    EXPECT_EQ(SchedulerTask::Counts().live.load(), liveTasksBefore);
}

INSTANTIATE_TEST_SUITE_P(Ends, TaskSchedulerSelfStopTest,
                         ::testing::Values(SelfStopEnd::OwnerThread, SelfStopEnd::TheCallback,
                                           SelfStopEnd::TheTaskObject));

// A refused Start(0) leaves the scheduler usable, and after Stop it may start again with another
// number of threads.
TEST_F(TaskSchedulerTest, StartRefusesAnEmptyPoolAndASecondStart) {
    EXPECT_FALSE(scheduler.Start(0));
    EXPECT_TRUE(scheduler.Start(3));
    EXPECT_FALSE(scheduler.Start(3));
    scheduler.Stop();
    EXPECT_TRUE(scheduler.Start(1));
}

}  // namespace
