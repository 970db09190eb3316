// The time zone in effect: biases, names and the part of the year, for zones set through TZ.
#include "platform/win32/time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/win32/clock.h"
#include "platform/win32/codepage.h"
#include "platform/win32/last_error.h"

namespace {

// Sets TZ for the test and puts the previous value back.
class ScopedZone {
  public:
    explicit ScopedZone(const char* zone) {
        // Copied into a string because setenv may invalidate the pointer from getenv. An empty
        // optional means TZ was unset, which the destructor must tell apart from an empty value.
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", zone, 1);
    }
    ~ScopedZone() {
        if (m_old) {
            setenv("TZ", m_old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Makes the C library read the restored TZ again, so later tests do not keep this zone.
        tzset();
    }

  private:
    std::optional<std::string> m_old;
};

// Noon UTC keeps the date the same in the zones below: even the largest shift, 11 hours for AEDT,
// ends at 23:00. The weekday is left 0 because the conversion ignores it.
ULONGLONG At(WORD year, WORD month, WORD day) {
    SYSTEMTIME when{year, month, 0, day, 12, 0, 0, 0};
    FILETIME file{};
    SystemTimeToFileTime(&when, &file);
    return FileTimeToUInt64(file);
}

// The zone strings count hours west of UTC as positive, like the biases in minutes: EST5 gives 300
// and CET-1 gives -60.
struct ZoneCase {
    const char* zone;
    WORD month;
    DWORD part;
    LONG bias;
    LONG daylightBias;
    const char* standardName;
    LONG currentBias;  // UTC = local + this, now
};

class TimeZoneTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(TimeZoneTest, ReportsTheZonesBiasesAndThePartOfTheYearInEffect) {
    const ZoneCase& c = GetParam();
    ScopedZone zone(c.zone);
    // The month of the case chooses the part of the year, since the zone is evaluated at the
    // installed clock's time.
    ManualClock clock(At(2026, c.month, 15));
    ScopedClock scoped(clock);
    TIME_ZONE_INFORMATION info;
    EXPECT_EQ(GetTimeZoneInformation(&info), c.part);
    EXPECT_EQ(info.Bias, c.bias);
    EXPECT_EQ(info.StandardBias, 0);
    // Expected even when it is not in effect: the January CET case still reports -60. Zones
    // without a daylight rule report 0.
    EXPECT_EQ(info.DaylightBias, c.daylightBias);
    EXPECT_EQ(Utf16ToUtf8(info.StandardName), c.standardName);
    // A value outside the table, so an output left unwritten is noticed.
    LONG bias = 12345;
    EXPECT_EQ(GetCurrentTimeZoneBias(&bias), S_OK);
    // Bias plus the daylight bias when that is in effect: EST in July is 300 - 60 = 240, CET in
    // January stays -60.
    EXPECT_EQ(bias, c.currentBias);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Zones, TimeZoneTest, ::testing::Values(
    ZoneCase{"UTC0",                         1, TIME_ZONE_ID_UNKNOWN,    0,   0, "UTC",    0},
    ZoneCase{"CET-1CEST,M3.5.0,M10.5.0/3",   1, TIME_ZONE_ID_STANDARD, -60, -60, "CET",  -60},
    ZoneCase{"CET-1CEST,M3.5.0,M10.5.0/3",   7, TIME_ZONE_ID_DAYLIGHT, -60, -60, "CET", -120},
    ZoneCase{"EST5EDT,M3.2.0,M11.1.0",       7, TIME_ZONE_ID_DAYLIGHT, 300, -60, "EST",  240},
    // Southern hemisphere: daylight time in January.
    ZoneCase{"AEST-10AEDT,M10.1.0,M4.1.0/3", 1, TIME_ZONE_ID_DAYLIGHT, -600, -60, "AEST", -660},
    ZoneCase{"<+0530>-5:30",                 7, TIME_ZONE_ID_UNKNOWN, -330,   0, "+0530", -330}));
// clang-format on

TEST(TimeZone, ANullRecordIsRefused) {
    EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // This call reports the null pointer through its HRESULT, while the one above uses its return
    // value and the last error.
    EXPECT_EQ(GetCurrentTimeZoneBias(nullptr), E_POINTER);
}

}  // namespace
