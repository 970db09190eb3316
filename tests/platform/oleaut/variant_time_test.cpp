// DATE to and from SYSTEMTIME and FILETIME.
#include <gtest/gtest.h>

#include "platform/oleaut/variant_time.h"

namespace {

// Converts dates between the day count of a DATE, calendar fields and FILETIME ticks, and checks
// the limits of each. A table runs known dates in both directions, comparing doubles with a
// tolerance and fields exactly. Separate tests cover rounding, refused input and the FILETIME
// round trip.
SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0) {
    // The third field is the weekday. It stays 0, so the conversion must not depend on it.
    return SYSTEMTIME{y, mo, 0, d, h, mi, s, 0};
}

struct DateCase {
    SYSTEMTIME time;
    DATE date;
};

class DateAndSystemTime : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateAndSystemTime, ConvertBothWays) {
    SYSTEMTIME st = GetParam().time;
    DATE d = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &d));
    // The tolerance is in days: 1e-9 is about 0.09 milliseconds.
    EXPECT_NEAR(d, GetParam().date, 1e-9);
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(GetParam().date, &back));
    EXPECT_EQ(back.wYear, st.wYear);
    EXPECT_EQ(back.wMonth, st.wMonth);
    EXPECT_EQ(back.wDay, st.wDay);
    EXPECT_EQ(back.wHour, st.wHour);
    EXPECT_EQ(back.wMinute, st.wMinute);
    EXPECT_EQ(back.wSecond, st.wSecond);
}

// Before day zero the whole part counts back but the fraction still counts forward: -1.25 is one
// day back, then 6:00 in the morning.
INSTANTIATE_TEST_SUITE_P(KnownDates, DateAndSystemTime,
                         ::testing::Values(DateCase{Time(1899, 12, 30), 0.0},
                                           DateCase{Time(1899, 12, 31, 12), 1.5},
                                           DateCase{Time(1899, 12, 29, 6), -1.25},
                                           DateCase{Time(2024, 12, 31), 45657.0},
                                           DateCase{Time(2024, 12, 31, 18), 45657.75},
                                           DateCase{Time(100, 1, 1), -657434.0},
                                           DateCase{Time(9999, 12, 31), 2958465.0}));

TEST(VariantTime, RoundsToTheNearestSecondAndFillsTheWeekday) {
    SYSTEMTIME st{};
    // 59.6 seconds round to 60, which has to carry into the minute.
    ASSERT_TRUE(VariantTimeToSystemTime(45657.0 + 59.6 / 86400.0, &st));
    EXPECT_EQ(st.wMinute, 1);
    EXPECT_EQ(st.wSecond, 0);
    EXPECT_EQ(st.wDayOfWeek, 2);  // 31 Dec 2024 was a Tuesday
}

TEST(VariantTime, RefusesDatesOutsideTheRangeAndInvalidFields) {
    SYSTEMTIME st{};
    // Both values lie one day outside the limits in the table above.
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &st));
    EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &st));
    SYSTEMTIME feb30 = Time(2023, 2, 30);
    DATE d;
    EXPECT_FALSE(SystemTimeToVariantTime(&feb30, &d));
}

TEST(VariantTime, FileTimeRoundTripKeepsMilliseconds) {
    // 2024-12-31 18:00:00.123 UTC
    ULONGLONG ticks =
        (45657ULL + 109205ULL) * 864000000000ULL + 18ULL * 36000000000ULL + 1230000ULL;
    // The ticks are 100 ns each, counted from 1601; 109205 days separate that origin from day zero
    // of a DATE.
    FILETIME ft = UInt64ToFileTime(ticks);
    DATE d;
    ASSERT_TRUE(FileTimeToVariantTime(&ft, &d));
    EXPECT_NEAR(d, 45657.75 + 0.123 / 86400.0, 1e-9);
    FILETIME back;
    ASSERT_TRUE(VariantTimeToFileTime(d, &back));
    // Exact equality holds only if the result is rounded to whole milliseconds, since the double
    // is not exact.
    EXPECT_EQ(FileTimeToUInt64(back), ticks);
}

TEST(VariantTime, DatesBeforeFileTimeOriginDoNotConvert) {
    FILETIME ft;
    EXPECT_FALSE(VariantTimeToFileTime(-200000.0, &ft));  // year 1352
}

}  // namespace
