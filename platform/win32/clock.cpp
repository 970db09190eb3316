// The system clock, the manual test clock and the Win32 time calls over them.
#include "platform/win32/clock.h"

#include <atomic>
#include <thread>

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kEpochDifferenceSeconds = 11644473600ull;

SystemClock g_systemClock;
// Atomic, so SetClock can swap the clock while other threads read the pointer.
std::atomic<Clock*> g_clock{&g_systemClock};

// Days since 1601-01-01 for a civil date (proleptic Gregorian), after H. Hinnant's algorithm.
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the counted year.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years: -1 falls in era -1, not 0.
    const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months run from March = 0 to February = 11, and (153 * month + 2) / 5 is the number of days
    // before that month: April is 1, giving 155 / 5 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01, era 4 and day 135080 of the era give
    // 584388 + 135080 = 719468, so the result is 134774, the days from 1601 to 1970.
    return era * 146097 + static_cast<LONGLONG>(doe) - 719468 + 134774;  // 1970 -> 1601 base
}

// The inverse of DaysFromCivil. Day 0 becomes 584694, which is era 4 and day 306; that is year
// 1600, month 10 counted from March, day 1, and so 1601-01-01.
void CivilFromDays(LONGLONG z, LONGLONG& y, unsigned& m, unsigned& d) {
    z += 719468 - 134774;
    const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out leap days before dividing by 365. Day 1460 is the leap day closing
    // the first four years: (1460 - 1) / 365 = 3 keeps it in year 3 rather than starting year 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<LONGLONG>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

}  // namespace

ULONGLONG SystemClock::SystemTime() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Win32 file time counts units of 100 ns, 10000000 to the second.
    const auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
    return static_cast<ULONGLONG>(units) + kEpochDifferenceSeconds * 10000000ull;
}

ULONGLONG SystemClock::TickCount() {
    // The steady clock does not jump when the system time is set, so tick differences stay usable
    // as durations.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SystemClock::Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::chrono::milliseconds SystemClock::WaitSlice(ULONGLONG remainingMs) {
    // Real time passes during a wait, so the whole remainder can be one slice. ManualClock answers
    // 1 ms because its time can move at any moment, regardless of how long a thread really waits.
    return std::chrono::milliseconds(remainingMs);
}

ManualClock::ManualClock(ULONGLONG startSystemTime) : m_systemTime(startSystemTime) {}

ULONGLONG ManualClock::SystemTime() {
    std::lock_guard guard(m_lock);
    return m_systemTime;
}

ULONGLONG ManualClock::TickCount() {
    std::lock_guard guard(m_lock);
    return m_tick;
}

void ManualClock::Sleep(DWORD ms) {
    bool advances;
    {
        // The lock is held just for reading the flag; Advance and TickCount take it themselves.
        std::lock_guard guard(m_lock);
        advances = m_sleepAdvances;
    }
    if (advances) {
        Advance(ms);
        std::this_thread::yield();
    } else {
        // Sleep in clock time: wait until someone else advances the clock far enough.
        const ULONGLONG until = TickCount() + ms;
        while (TickCount() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::chrono::milliseconds ManualClock::WaitSlice(ULONGLONG) { return std::chrono::milliseconds(1); }

void ManualClock::Advance(ULONGLONG ms) {
    std::lock_guard guard(m_lock);
    // Ticks and system time move under one lock, so another thread cannot read either between the
    // two updates.
    m_tick += ms;
    m_systemTime += ms * kFileTimeUnitsPerMs;
}

void ManualClock::ShiftSystemTime(LONGLONG ms) {
    std::lock_guard guard(m_lock);
    // A negative shift becomes a large unsigned value, and the addition wraps modulo 2^64 to the
    // earlier time. Ticks stay as they are, as when a user sets the system clock.
    m_systemTime += static_cast<ULONGLONG>(ms * static_cast<LONGLONG>(kFileTimeUnitsPerMs));
}

void ManualClock::SetSleepAdvances(bool advances) {
    std::lock_guard guard(m_lock);
    m_sleepAdvances = advances;
}

Clock& CurrentClock() { return *g_clock.load(std::memory_order_acquire); }

// Null brings the system clock back. The pointer is stored without taking ownership, so a clock
// must outlive its use by any thread.
void SetClock(Clock* clock) { g_clock.store(clock ? clock : &g_systemClock, std::memory_order_release); }

void GetSystemTimeAsFileTime(FILETIME* fileTime) {
    *fileTime = UInt64ToFileTime(CurrentClock().SystemTime());
}

// Keeps the low 32 bits, which wrap to 0 after about 49.7 days; unsigned subtraction of two ticks
// still gives the right span across one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(CurrentClock().TickCount()); }

ULONGLONG GetTickCount64() { return CurrentClock().TickCount(); }

void Sleep(DWORD ms) { CurrentClock().Sleep(ms); }

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* st) {
    const ULONGLONG units = FileTimeToUInt64(*fileTime);
    // Refuses times with the top bit set, before anything is written to st.
    if (units > 0x7FFFFFFFFFFFFFFFull) return FALSE;
    const ULONGLONG ms = units / kFileTimeUnitsPerMs;
    const LONGLONG days = static_cast<LONGLONG>(ms / 86400000ull);
    ULONGLONG rest = ms % 86400000ull;
    LONGLONG y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    // Sunday is 0. Day 134774, 1970-01-01, gives 134775 % 7 = 4, a Thursday.
    st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st->wHour = static_cast<WORD>(rest / 3600000);
    rest %= 3600000;
    st->wMinute = static_cast<WORD>(rest / 60000);
    rest %= 60000;
    st->wSecond = static_cast<WORD>(rest / 1000);
    st->wMilliseconds = static_cast<WORD>(rest % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
    // wDayOfWeek is not looked at; the date alone decides the result.
    if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > 31 || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
        st->wMilliseconds > 999)
        return FALSE;
    const LONGLONG days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
    // Years from 1601 on make days non-negative, so the cast keeps its value. The ull factors
    // widen the products to 64 bits.
    const ULONGLONG ms = static_cast<ULONGLONG>(days) * 86400000ull + st->wHour * 3600000ull +
                         st->wMinute * 60000ull + st->wSecond * 1000ull + st->wMilliseconds;
    *fileTime = UInt64ToFileTime(ms * kFileTimeUnitsPerMs);
    return TRUE;
}

void GetSystemTime(SYSTEMTIME* systemTime) {
    FILETIME now;
    // Goes through the current clock, so a manual clock set with SetClock governs this call too.
    GetSystemTimeAsFileTime(&now);
    FileTimeToSystemTime(&now, systemTime);
}
