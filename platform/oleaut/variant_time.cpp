// DATE conversions. A DATE's whole part counts days from 30 Dec 1899 (negative before it) and
// its fraction, taken without sign, is the time of day: -1.25 is 29 Dec 1899 06:00.
#include "platform/oleaut/variant_time.h"

#include <cmath>

namespace {

constexpr long long kSecondsPerDay = 86400;
constexpr long long kMsPerDay = kSecondsPerDay * 1000;
constexpr long long kTicksPerMs = 10000;
constexpr long long kTicksPerDay = kMsPerDay * kTicksPerMs;
// Days from 1 Jan 1601 (FILETIME's origin) to 30 Dec 1899 (DATE's).
constexpr long long kFileTimeToDateDays = 109205;

// Days since 1 Jan 1970 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the end, where it does not shift the other months.
    y -= m <= 2;
    // An era is 400 years or 146097 days, after which the calendar repeats. The adjustment makes
    // the division round down for negative years too.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras; a change to one
// needs the matching change in the other.
void CivilFromDays(long long z, long long* y, unsigned* m, unsigned* d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<long long>(yoe) + era * 400 + (*m <= 2);
}

// This is -25569. Adding it to a DATE's day number gives the day count that CivilFromDays takes.
const long long kDateEpoch = DaysFromCivil(1899, 12, 30);

// Whole part from -657434 (1 Jan 100) to 2958465 (31 Dec 9999); NaN fails both tests.
bool InRange(DATE d) {
    // The lower limit is a whole day below DATE_MIN because fractions run away from zero:
    // -657434.25 is 1 Jan 100 at 06:00 and still valid.
    return d > DATE_MIN - 1.0 && d < 2958466.0;
}

// Day index and time of day (in `unitsPerDay` units, rounded) of a DATE.
void Split(DATE d, long long unitsPerDay, long long* day, long long* units) {
    double whole = std::trunc(d);
    *day = static_cast<long long>(whole);
    *units = std::llround(std::fabs(d - whole) * static_cast<double>(unitsPerDay));
    // Rounding can reach a full day. The day then goes up by one even when negative, since time
    // runs forward: -1.99999999 in seconds becomes day 0 at 00:00, not day -2.
    if (*units >= unitsPerDay) {
        *units -= unitsPerDay;
        *day += 1;
    }
}

// The counterpart of Split: the fraction extends the day away from zero, so day -1 with 0.25 gives
// -1.25.
DATE Join(long long day, double fraction) {
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

// Needs a month from 1 to 12, because it indexes the table without a check.
unsigned DaysInMonth(long long y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

}  // namespace

INT VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* lpSystemTime) {
    if (!lpSystemTime || !InRange(vtime)) return FALSE;
    long long day, seconds;
    Split(vtime, kSecondsPerDay, &day, &seconds);
    long long y;
    unsigned m, d;
    CivilFromDays(kDateEpoch + day, &y, &m, &d);
    // InRange accepts the last half second of 31 Dec 9999, but Split rounds it up to 1 Jan 10000,
    // which is caught here.
    if (y > 9999) return FALSE;
    long long weekday = (kDateEpoch + day + 4) % 7;  // 1 Jan 1970 was a Thursday
    // The remainder is negative for days before 1970: 30 Dec 1899 gives -25565 % 7 = -1, which
    // becomes 6, a Saturday.
    if (weekday < 0) weekday += 7;
    *lpSystemTime = SYSTEMTIME{static_cast<WORD>(y),
                               static_cast<WORD>(m),
                               static_cast<WORD>(weekday),
                               static_cast<WORD>(d),
                               static_cast<WORD>(seconds / 3600),
                               static_cast<WORD>(seconds / 60 % 60),
                               static_cast<WORD>(seconds % 60),
                               0};
    return TRUE;
}

INT SystemTimeToVariantTime(SYSTEMTIME* lpSystemTime, DOUBLE* pvtime) {
    if (!lpSystemTime || !pvtime) return FALSE;
    const SYSTEMTIME& st = *lpSystemTime;
    // The order matters: the month is checked before DaysInMonth uses it as an index. wDayOfWeek
    // and wMilliseconds are not looked at.
    if (st.wYear < 100 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59) {
        return FALSE;
    }
    long long day = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDateEpoch;
    double fraction = (st.wHour * 3600.0 + st.wMinute * 60.0 + st.wSecond) / kSecondsPerDay;
    *pvtime = Join(day, fraction);
    return TRUE;
}

BOOL FileTimeToVariantTime(const FILETIME* lpFileTime, DATE* pvtime) {
    if (!lpFileTime || !pvtime) return FALSE;
    ULONGLONG ticks = FileTimeToUInt64(*lpFileTime);
    // The division is unsigned, and the cast comes before the subtraction so that dates before 30
    // Dec 1899 get a negative day.
    long long day = static_cast<long long>(ticks / kTicksPerDay) - kFileTimeToDateDays;
    double fraction = static_cast<double>(ticks % kTicksPerDay) / kTicksPerDay;
    DATE d = Join(day, fraction);
    // Tested on the finished DATE, because the sum can round up: the last 100 ns tick of the year
    // 9999 becomes 2958466.0 and is refused.
    if (!InRange(d)) return FALSE;
    *pvtime = d;
    return TRUE;
}

BOOL VariantTimeToFileTime(DATE vtime, FILETIME* lpFileTime) {
    if (!lpFileTime || !InRange(vtime)) return FALSE;
    long long day, ms;
    Split(vtime, kMsPerDay, &day, &ms);
    long long fileDay = day + kFileTimeToDateDays;
    // A DATE reaches back to the year 100 but a FILETIME only to 1601. Without this test an
    // earlier day would wrap to a huge unsigned value.
    if (fileDay < 0) return FALSE;
    *lpFileTime = UInt64ToFileTime(static_cast<ULONGLONG>(fileDay) * kTicksPerDay +
                                   static_cast<ULONGLONG>(ms) * kTicksPerMs);
    return TRUE;
}
