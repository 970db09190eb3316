// The manual clock and the calendar conversions.
#include "platform/win32/clock.h"

#include <gtest/gtest.h>

// Checks that an installed ManualClock drives the wall clock, the tick count and Sleep, and that
// calendar dates convert to file times and back. The first three tests read the time, move the
// clock and compare differences, so they don't depend on where it starts. ScopedClock does the
// installing, and its destructor must run before the real time is visible again.
TEST(ManualClock, AdvanceMovesWallClockAndTickTogether) {
    ManualClock clock;
    ScopedClock scope(clock);
    const ULONGLONG wall = CurrentClock().SystemTime();
    const ULONGLONG tick = GetTickCount64();
    clock.Advance(1500);
    EXPECT_EQ(CurrentClock().SystemTime() - wall, 1500 * kFileTimeUnitsPerMs);
    EXPECT_EQ(GetTickCount64() - tick, 1500u);
}

TEST(ManualClock, ShiftingTheWallClockLeavesTheTickAlone) {
    ManualClock clock;
    ScopedClock scope(clock);
    const ULONGLONG wall = CurrentClock().SystemTime();
    const ULONGLONG tick = GetTickCount64();
    // Sets the wall clock back one hour. The next check subtracts the new time from the old one
    // because ULONGLONG cannot hold a negative difference.
    clock.ShiftSystemTime(-3600000);
    EXPECT_EQ(wall - CurrentClock().SystemTime(), 3600000 * kFileTimeUnitsPerMs);
    EXPECT_EQ(GetTickCount64(), tick);
}

TEST(ManualClock, SleepAdvancesTheClock) {
    ManualClock clock;
    ScopedClock scope(clock);
    const ULONGLONG tick = GetTickCount64();
    Sleep(300);
    EXPECT_EQ(GetTickCount64() - tick, 300u);
}

TEST(ManualClock, ScopeRestoresTheSystemClock) {
    {
        ManualClock clock(0);
        ScopedClock scope(clock);
        // A clock constructed with 0 starts at file time zero, a value the real clock cannot give,
        // so this proves the manual clock is the one being read.
        EXPECT_EQ(CurrentClock().SystemTime(), 0u);
    }
    EXPECT_GT(CurrentClock().SystemTime(), 134116992000000000ull);  // after 2026-01-01
}

struct CalendarCase {
    SYSTEMTIME time;
    ULONGLONG fileTime;
};

class CalendarConversion : public testing::TestWithParam<CalendarCase> {};

TEST_P(CalendarConversion, RoundTripsBetweenFileTimeAndSystemTime) {
    const CalendarCase& c = GetParam();
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft));
    EXPECT_EQ(FileTimeToUInt64(ft), c.fileTime);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.time.wYear);
    EXPECT_EQ(back.wMonth, c.time.wMonth);
    EXPECT_EQ(back.wDay, c.time.wDay);
    EXPECT_EQ(back.wHour, c.time.wHour);
    EXPECT_EQ(back.wMinute, c.time.wMinute);
    EXPECT_EQ(back.wSecond, c.time.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.time.wMilliseconds);
    // SystemTimeToFileTime ignores the day of the week on input, so this compares the computed
    // weekday with the table.
    EXPECT_EQ(back.wDayOfWeek, c.time.wDayOfWeek);
}

// The third field is the day of the week and the fourth the day: {2000, 2, 2, 29, ...} is Tuesday
// 29 February. Its 250 ms are 2500000 units of 100 ns, the last seven digits of the file time.
INSTANTIATE_TEST_SUITE_P(
    KnownDates, CalendarConversion,
    testing::Values(CalendarCase{{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
                    CalendarCase{{1970, 1, 0, 4, 0, 0, 0, 0}, 116447328000000000ull},
                    CalendarCase{{2000, 2, 2, 29, 12, 30, 15, 250}, 125963010152500000ull},
                    CalendarCase{{2026, 1, 4, 1, 0, 0, 0, 0}, 134116992000000000ull}));

TEST(CalendarConversion, RefusesAnImpossibleDate) {
    const SYSTEMTIME bad{2026, 13, 0, 1, 0, 0, 0, 0};
    FILETIME ft;
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
}
