// The time zone in effect, from the C library's local-time rules.
#include "platform/win32/time_zone.h"

#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/clock.h"
#include "platform/win32/last_error.h"

namespace {

constexpr ULONGLONG kUnitsPerSecond = 10000000ull;
constexpr ULONGLONG kEpochDifferenceSeconds = 11644473600ull;  // 1601-01-01 to 1970-01-01

void CopyName(const char* name, WCHAR (&out)[32]) {
    size_t i = 0;
    for (; name && name[i] && i + 1 < std::size(out); ++i)
        out[i] = static_cast<unsigned char>(name[i]);
    out[i] = 0;
}

// The zone's state on 1 January and 1 July of the year of now, one of which is in standard time
// in either hemisphere.
bool ProbeYear(const tm& now, tm (&probes)[2]) {
    for (int i = 0; i < 2; ++i) {
        tm midday{};
        midday.tm_year = now.tm_year;
        midday.tm_mon = i == 0 ? 0 : 6;
        midday.tm_mday = 1;
        midday.tm_hour = 12;
        const time_t at = timegm(&midday);
        if (at == static_cast<time_t>(-1) || !localtime_r(&at, &probes[i])) return false;
    }
    return true;
}

}  // namespace

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    std::memset(info, 0, sizeof *info);
    tzset();  // follows a changed TZ, as Windows follows a changed zone setting
    const time_t now = static_cast<time_t>(CurrentClock().SystemTime() / kUnitsPerSecond) -
                       static_cast<time_t>(kEpochDifferenceSeconds);
    tm local{};
    tm probes[2]{};
    if (!localtime_r(&now, &local) || !ProbeYear(local, probes)) {
        SetLastError(Win32ErrorFromErrno(errno ? errno : EINVAL));
        return TIME_ZONE_ID_INVALID;
    }
    // The part of the year in effect now gives its own offset; the other comes from a probe.
    const tm* standard = local.tm_isdst > 0 ? nullptr : &local;
    const tm* daylight = local.tm_isdst > 0 ? &local : nullptr;
    for (const tm& probe : probes) {
        if (probe.tm_isdst > 0 && !daylight) daylight = &probe;
        if (probe.tm_isdst <= 0 && !standard) standard = &probe;
    }
    const long standardOffset = standard ? standard->tm_gmtoff : daylight->tm_gmtoff - 3600;
    info->Bias = static_cast<LONG>(-standardOffset / 60);
    CopyName(standard ? standard->tm_zone : nullptr, info->StandardName);
    if (!daylight) return TIME_ZONE_ID_UNKNOWN;
    info->DaylightBias = static_cast<LONG>(-(daylight->tm_gmtoff - standardOffset) / 60);
    CopyName(daylight->tm_zone, info->DaylightName);
    return local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

HRESULT GetCurrentTimeZoneBias(LONG* bias) {
    if (!bias) return E_POINTER;
    TIME_ZONE_INFORMATION info;
    switch (GetTimeZoneInformation(&info)) {
        case TIME_ZONE_ID_INVALID:
            return E_FAIL;
        case TIME_ZONE_ID_DAYLIGHT:
            *bias = info.Bias + info.DaylightBias;
            return S_OK;
        case TIME_ZONE_ID_STANDARD:
            *bias = info.Bias + info.StandardBias;
            return S_OK;
        default:
            *bias = info.Bias;
            return S_OK;
    }
}
