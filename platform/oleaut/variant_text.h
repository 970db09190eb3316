// Numbers, currency and dates as text, the way the OLE type change writes and reads them
// (used by variant_change_type.cpp only).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/oleaut/locale_info.h"

namespace oleaut::text {

// A parsed number: exact when it was written as an integer that fits 64 bits.
struct Number {
    bool isInteger = false;
    bool negative = false;
    unsigned long long magnitude = 0;  // when isInteger
    double real = 0.0;                 // always
    // The value times 10000, rounded half to even, when written without an exponent and within
    // 64 bits: currency is exact to its last digit, which a double is not beyond 15.
    std::optional<long long> currency;
};

// Blanks around, a leading sign, digits with the locale's thousands separators, the locale's
// decimal separator, an exponent ("1.5E+3"). Nothing else.
std::optional<Number> ParseNumber(std::u16string_view text, const LocaleInfo& locale);

// "M/D/YYYY", "YYYY-M-D" (also with "/" or "-" the other way), each optionally followed by a
// time "h:mm[:ss]" with an optional "AM"/"PM", or a time alone; two-digit years go to 1930-2029.
std::optional<double> ParseDate(std::u16string_view text);

std::u16string FormatSigned(long long value);
std::u16string FormatUnsigned(unsigned long long value);
// significantDigits: 15 for VT_R8, 7 for VT_R4.
std::u16string FormatReal(double value, int significantDigits, const LocaleInfo& locale);
std::u16string FormatCurrency(long long scaled, const LocaleInfo& locale);
// Empty when the date is outside the DATE range.
std::optional<std::u16string> FormatDate(double date);

}  // namespace oleaut::text
