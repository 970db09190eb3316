// The clock service: system time as FILETIME and a monotonic tick count, replaceable in tests.
#pragma once

#include <chrono>
#include <mutex>

#include "platform/win32/types.h"

// One 100-ns FILETIME unit per 10000th of a millisecond.
constexpr ULONGLONG kFileTimeUnitsPerMs = 10000;

// Every time-dependent part of the system reads time through the current Clock. A scheduler that
// wants to notice jumps of the wall clock compares SystemTime() against the change of TickCount().
class Clock {
public:
    virtual ~Clock() = default;
    // UTC as 100-ns units since 1601-01-01.
    virtual ULONGLONG SystemTime() = 0;
    // Milliseconds since an arbitrary start; never goes back.
    virtual ULONGLONG TickCount() = 0;
    virtual void Sleep(DWORD ms) = 0;
    // How long a waiter may block in real time before it must look at the clock again, given the
    // time left in clock milliseconds.
    virtual std::chrono::milliseconds WaitSlice(ULONGLONG remainingMs) = 0;
};

class SystemClock final : public Clock {
public:
    ULONGLONG SystemTime() override;
    ULONGLONG TickCount() override;
    void Sleep(DWORD ms) override;
    std::chrono::milliseconds WaitSlice(ULONGLONG remainingMs) override;
};

// A clock that moves only when told to. Sleep() advances it by the time slept (so code that
// sleeps in a loop makes progress), and waiters re-check it every real millisecond.
class ManualClock final : public Clock {
public:
    // Starts at 2026-01-01 00:00:00 UTC unless told otherwise.
    explicit ManualClock(ULONGLONG startSystemTime = 134116992000000000ull);
    ULONGLONG SystemTime() override;
    ULONGLONG TickCount() override;
    void Sleep(DWORD ms) override;
    std::chrono::milliseconds WaitSlice(ULONGLONG remainingMs) override;

    // Moves both the wall clock and the tick count forward.
    void Advance(ULONGLONG ms);
    // Moves only the wall clock, as when an operator sets the system time (may go back).
    void ShiftSystemTime(LONGLONG ms);
    void SetSleepAdvances(bool advances);

private:
    std::mutex m_lock;
    ULONGLONG m_systemTime;
    ULONGLONG m_tick = 1000;
    bool m_sleepAdvances = true;
};

// The process-wide clock; SetClock(nullptr) restores the system clock. The caller keeps the
// clock it sets alive until it restores another.
Clock& CurrentClock();
void SetClock(Clock* clock);

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { SetClock(&clock); }
    ~ScopedClock() { SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

// Win32 names over the current clock.
void GetSystemTimeAsFileTime(FILETIME* fileTime);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
void GetSystemTime(SYSTEMTIME* systemTime);
