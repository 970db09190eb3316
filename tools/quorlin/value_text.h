// Values, types, qualities and times as the client prints them.
#pragma once

#include <string>

#include "platform/oleaut/variant.h"

// Scalars as OLE text (booleans True/False), texts in double quotes with JSON escapes, dates as
// ISO 8601 without a zone, arrays as [a, b, c]; "(empty)" for VT_EMPTY.
std::string ValueText(const VARIANT& value);

// "VT_I2", "VT_ARRAY|VT_R4"; an unknown code as "VT_0x0042".
std::string VarTypeName(VARTYPE type);

// "good", "uncertain" or "bad", from the top two bits.
const char* QualityWord(WORD quality);
// "0xC0 good".
std::string QualityText(WORD quality);

// ISO 8601 UTC with milliseconds, "2026-01-01T12:00:00.000Z"; empty for a zero time.
std::string FileTimeText(const FILETIME& time);
// A DATE as ISO 8601 with milliseconds and no zone (a DATE carries none); empty outside its range.
std::string DateText(DATE date);
// The local wall-clock time of a system time, "HH:MM:SS.mmm".
std::string LocalClockText(const FILETIME& time);
