// Critical sections, events, semaphores and waits on the manual clock.
#include "platform/win32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32/clock.h"
#include "tests/support/wait_until.h"

namespace {

// Exercises the Win32 synchronisation calls: critical sections under real threads, events and
// semaphores through waits, and the interlocked operations. Most waits use a zero time-out, so
// they poll the state and a successful one also consumes an auto-reset event or a semaphore count.
// One test installs a ManualClock to show that time-outs are measured on it. Handle owns a kernel
// object for the length of a test and closes it on every way out, including a failed assertion.
struct Handle {
    HANDLE value;
    ~Handle() { CloseHandle(value); }
    // Lends the raw value without giving up ownership, so a copy of it, as in an array of handles,
    // must not be used after the Handle is gone.
    operator HANDLE() const { return value; }
};

}  // namespace

TEST(CriticalSection, IsReentrantForItsOwnerAndKnowsWhoHoldsIt) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(IsCriticalSectionHeldByCurrentThread(&cs));
    // Starts as true so that the false seen later can only come from the other thread's failed
    // try.
    bool otherGotIt = true;
    // The try has to come from another thread, because the owner's own try would nest and succeed.
    // join makes the plain bool readable here.
    std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGotIt);
    // Two entries need two leaves: after the first the thread still holds the section, after the
    // second it does not.
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(IsCriticalSectionHeldByCurrentThread(&cs));
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(IsCriticalSectionHeldByCurrentThread(&cs));
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, StaysSmall) {
    // At 16 bytes, three sections in each of 100000 tags take 4.8 MB.
    EXPECT_LE(sizeof(CRITICAL_SECTION), 16u);  // three per tag, a hundred thousand tags
}

TEST(CriticalSection, KeepsCountsExactUnderContentionWithNestedAndTriedEntries) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    long counter = 0;  // plain: only the section protects it
    std::atomic<int> notHeldInside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Even threads block in Enter and odd ones spin on Try, so both ways in compete
                // for the same section.
                if (t % 2 == 0) {
                    EnterCriticalSection(&cs);
                } else {
                    while (!TryEnterCriticalSection(&cs)) std::this_thread::yield();
                }
                // A nested entry by the owner, which must return at once instead of deadlocking.
                EnterCriticalSection(&cs);
                if (!IsCriticalSectionHeldByCurrentThread(&cs)) ++notHeldInside;
                ++counter;
                LeaveCriticalSection(&cs);
                // Counted after the inner leave, when the outer entry must still protect the
                // counter. If the inner leave released the section, increments would be lost here.
                ++counter;
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Two increments a round: 2 * 8 * 20000 = 320000.
    EXPECT_EQ(counter, 2L * kThreads * kRounds);
    EXPECT_EQ(notHeldInside.load(), 0);
    EXPECT_FALSE(IsCriticalSectionHeldByCurrentThread(&cs));
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, ASleepingWaiterGetsItWhenTheOwnerLeaves) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        EnterCriticalSection(&cs);
        entered = true;
        EXPECT_TRUE(IsCriticalSectionHeldByCurrentThread(&cs));
        LeaveCriticalSection(&cs);
    });
    // The top bit of the state says a thread went to sleep on the section.
    EXPECT_TRUE(WaitUntil([&] { return (cs.state.load() & 0x80000000u) != 0; }));
    // The waiter is asleep by now and the main thread still owns the section, so it cannot have
    // entered.
    EXPECT_FALSE(entered.load());
    LeaveCriticalSection(&cs);
    waiter.join();
    EXPECT_TRUE(entered.load());
    EXPECT_TRUE(TryEnterCriticalSection(&cs));  // free again, waiter bit or not
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, AnotherThreadsHoldIsNeitherOursNorTakeable) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    std::atomic<bool> held{false}, release{false};
    std::thread owner([&] {
        EnterCriticalSection(&cs);
        held = true;
        while (!release) std::this_thread::yield();
        LeaveCriticalSection(&cs);
    });
    // Without this wait the main thread might try the section before the owner has entered and win
    // it.
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    EXPECT_FALSE(IsCriticalSectionHeldByCurrentThread(&cs));
    EXPECT_FALSE(TryEnterCriticalSection(&cs));
    release = true;
    // After the join the owner has left the section, so the tries below cannot meet its hold.
    owner.join();
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner's try nests
    EXPECT_TRUE(IsCriticalSectionHeldByCurrentThread(&cs));
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(IsCriticalSectionHeldByCurrentThread(&cs));
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(IsCriticalSectionHeldByCurrentThread(&cs));
    DeleteCriticalSection(&cs);
}

TEST(Event, AutoResetReleasesOneWaitAndManualResetStaysSignalled) {
    // The second argument selects manual reset and the third the initial state, so both events
    // start signalled and differ only in what a wait does to them.
    Handle automatic{CreateEventW(nullptr, FALSE, TRUE, nullptr)};
    Handle manual{CreateEventW(nullptr, TRUE, TRUE, nullptr)};
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

TEST(Event, SetFromAnotherThreadWakesAnInfiniteWait) {
    Handle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    // The set may come before or during the wait. Either order passes, because the event stays
    // signalled until a wait takes it.
    std::thread setter([&] { SetEvent(event); });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
}

TEST(Semaphore, CountsAndRefusesToPassItsMaximum) {
    // Starts at 1 with a maximum of 2, so one release fills it.
    Handle semaphore{CreateSemaphoreW(nullptr, 1, 2, nullptr)};
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 1);
    // The refused release must leave the count at 2, as the two successful waits and the time-out
    // below show.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    // An initial count above the maximum is refused at creation.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
}

TEST(Wait, TimeOutFollowsTheManualClock) {
    ManualClock clock;
    ScopedClock scope(clock);
    Handle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    // 0xDEAD marks a wait that has not returned; it differs from the wait results, so the loop
    // below can use it as its end condition.
    std::atomic<DWORD> result{0xDEAD};
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        started = true;
        result = WaitForSingleObject(event, 5000);
    });
    while (!started) std::this_thread::yield();
    // The wait may begin a little after `started`; it can never end before 5000 clock ms.
    ULONGLONG advanced = 0;
    while (result.load() == 0xDEADu) {
        // One millisecond at a time, so that `advanced` measures the clock time the wait took. A
        // big step would hide a wait that ends too early.
        clock.Advance(1);
        ++advanced;
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_GE(advanced, 5000u);
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

TEST(Wait, WaitAnyAnswersTheFirstSignalledAndWaitAllTakesAll) {
    Handle a{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    Handle b{CreateEventW(nullptr, FALSE, TRUE, nullptr)};
    const HANDLE both[] = {a, b};
    // Only b is signalled, so the answer carries its index 1. The wait also resets b, which is why
    // it is set again below.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // a failed wait-all consumed nothing
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    // The successful wait-all reset both events, so nothing is left to take.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Wait, FailsOnAnInvalidHandle) {
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

TEST(Interlocked, OperationsAnswerAsOnWindows) {
    LONG value = 5;
    // Increment and Decrement answer the new value; the exchange calls below answer the previous
    // one.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    // The last argument is the comparand: 9 is not 8, so nothing is stored and the old value comes
    // back.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 8), 9);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 4), 1);
    EXPECT_EQ(value, 5);
}
