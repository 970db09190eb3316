// DATE (days since 30 Dec 1899, the fraction being the time of day) to and from SYSTEMTIME and
// FILETIME.
#pragma once

#include "platform/win32/types.h"

// The range of DATE: 1 Jan 100 to 31 Dec 9999.
constexpr DATE DATE_MIN = -657434.0;
constexpr DATE DATE_MAX = 2958465.99999999;

// As on Windows: whole seconds (the time is rounded to the nearest second and wMilliseconds
// is 0 / ignored); FALSE outside the DATE range or for an invalid SYSTEMTIME.
INT VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* lpSystemTime);
INT SystemTimeToVariantTime(SYSTEMTIME* lpSystemTime, DOUBLE* pvtime);

// Our own helpers, to the millisecond (a DATE holds about a microsecond near the present, so
// FILETIME -> DATE -> FILETIME comes back rounded to the millisecond). FALSE outside the range.
BOOL FileTimeToVariantTime(const FILETIME* lpFileTime, DATE* pvtime);
BOOL VariantTimeToFileTime(DATE vtime, FILETIME* lpFileTime);
