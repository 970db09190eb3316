// The time zone in effect: GetTimeZoneInformation over the C library's zone (TZ or
// /etc/localtime), evaluated at the clock service's current time.
#pragma once

#include "platform/win32/types.h"

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;  // the zone has no daylight saving time
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// Biases in minutes: UTC = local time + Bias (+ StandardBias or DaylightBias while that part of
// the year is in effect).
struct TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
};

// Fills info and answers which part of the year is in effect now; TIME_ZONE_ID_INVALID (with
// the last error set) when the zone cannot be read for the current time.
// Differs from Windows: StandardDate and DaylightDate stay zero, because the C library does not
// hand out its transition rules; the names are the zone's abbreviations ("CET", "CEST").
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info);

// The bias in effect now (Bias plus the standard or daylight part): S_OK, or E_FAIL when the
// zone cannot be read.
HRESULT GetCurrentTimeZoneBias(LONG* bias);
