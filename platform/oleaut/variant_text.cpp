// Text forms of numbers and dates for the type change.
#include "platform/oleaut/variant_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/oleaut/variant_time.h"

namespace oleaut::text {
namespace {

// A no-break space is not in this set, so Trim keeps it, and ParseNumber then accepts it only
// where the locale uses it as a separator.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// An empty prefix does not match. ParseNumber relies on this: an empty thousands separator would
// otherwise match at each position, advance by zero characters and loop without end.
bool StartsWith(std::u16string_view s, std::u16string_view prefix) {
    return !prefix.empty() && s.substr(0, prefix.size()) == prefix;
}

// Turns each byte into one UTF-16 unit, which is right for ASCII only; the callers here pass
// digits, signs, separators and AM/PM.
std::u16string Widen(std::string_view s) {
    return std::u16string(s.begin(), s.end());
}

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c;
}

// Reads up to maxDigits digits at s[*pos]; false when there are none.
bool ReadInt(std::u16string_view s, size_t* pos, int maxDigits, int* value, int* digits) {
    *value = 0;
    *digits = 0;
    // Stops at maxDigits even when more digits follow and leaves the rest at *pos: "20245" with a
    // limit of 4 gives 2024 and leaves the "5" for the caller to reject. The small limits also
    // keep the int from overflowing.
    while (*pos < s.size() && IsDigit(s[*pos]) && *digits < maxDigits) {
        *value = *value * 10 + (s[(*pos)++] - u'0');
        ++*digits;
    }
    return *digits > 0;
}

void SkipBlanks(std::u16string_view s, size_t* pos) {
    while (*pos < s.size() && IsBlank(s[*pos])) ++*pos;
}

// Holds the fields as read. Month and day are not checked against the calendar until ParseDate
// passes them to SystemTimeToVariantTime.
struct DatePart {
    int year, month, day;
};

// "M/D/Y", "Y-M-D" and friends; the year is the field of 3 or more digits, else the last one.
bool ReadDatePart(std::u16string_view s, size_t* pos, DatePart* out) {
    // The digit counts are kept beside the values because they decide which field is the year:
    // "099" and "99" have the same value but are treated differently.
    int fields[3], digits[3];
    char16_t separator = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*pos >= s.size()) return false;
            char16_t c = s[*pos];
            // The second separator must equal the first, so "1/2-2024" is not a date.
            if ((c != u'/' && c != u'-' && c != u'.') || (separator && c != separator)) {
                return false;
            }
            separator = c;
            ++*pos;
        }
        if (!ReadInt(s, pos, 4, &fields[i], &digits[i])) return false;
    }
    if (digits[0] >= 3) {
        *out = {fields[0], fields[1], fields[2]};
    } else {
        int year = fields[2];
        // Only a year of one or two digits gets a century: 29 becomes 2029 and 30 becomes 1930,
        // while a three-digit year stays as written.
        if (digits[2] <= 2) year += year < 30 ? 2000 : 1900;
        *out = {year, fields[0], fields[1]};
    }
    return true;
}

// "h:mm[:ss][ AM|PM]"; false when it is not a time.
bool ReadTimePart(std::u16string_view s, size_t* pos, int* seconds) {
    int h, m = 0, sec = 0, d;
    if (!ReadInt(s, pos, 2, &h, &d)) return false;
    // The colon is required, so a lone number such as "12" is not taken for a time.
    if (*pos >= s.size() || s[*pos] != u':') return false;
    ++*pos;
    // Minutes, like seconds below, need exactly two digits, while the hour may have one: "9:05"
    // passes and "9:5" does not.
    if (!ReadInt(s, pos, 2, &m, &d) || d != 2) return false;
    if (*pos < s.size() && s[*pos] == u':') {
        ++*pos;
        if (!ReadInt(s, pos, 2, &sec, &d) || d != 2) return false;
    }
    SkipBlanks(s, pos);
    // The length test comes first because both characters of the suffix are read.
    if (*pos + 2 <= s.size() && Upper(s[*pos + 1]) == u'M' &&
        (Upper(s[*pos]) == u'A' || Upper(s[*pos]) == u'P')) {
        bool pm = Upper(s[*pos]) == u'P';
        *pos += 2;
        // With a suffix the hour must be on the 12-hour clock, so "13:00 PM" fails. The remainder
        // below then maps 12 AM to 0, 12 PM to 12 and 1 PM to 13.
        if (h < 1 || h > 12) return false;
        h = h % 12 + (pm ? 12 : 0);
    }
    if (h > 23 || m > 59 || sec > 59) return false;
    *seconds = h * 3600 + m * 60 + sec;
    return true;
}

// The power of ten of the first significant digit of "[-]digits[.digits][e[+-]digits]", for
// telling overflow from underflow when the value does not fit a double.
long long DecimalOrder(const std::string& ascii) {
    size_t e = ascii.find('e');
    std::string mantissa = ascii.substr(0, e);
    long long exponent = 0;
    if (e != std::string::npos) {
        const char* p = ascii.data() + e + 1;
        bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        // The cap keeps an exponent of any length from overflowing; only the sign of the final
        // order matters to ParseNumber.
        for (; *p; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1000000000LL);
        if (negative) exponent = -exponent;
    }
    size_t point = mantissa.find('.');
    size_t first = mantissa.find_first_of("123456789");
    // A mantissa of zeros has no significant digit, and the 0 returned here makes the caller
    // choose zero rather than infinity.
    if (first == std::string::npos) return 0;
    size_t integerEnd = point == std::string::npos ? mantissa.size() : point;
    // For "-123.45" the point is at 4 and the first significant digit at 1, giving 2; for "0.001"
    // they are at 1 and 4, giving -3.
    long long order = first < integerEnd ? static_cast<long long>(integerEnd - first) - 1
                                         : -static_cast<long long>(first - integerEnd);
    return order + exponent;
}

// "-123.45678" (sign, digits, an optional point and digits) times 10000, rounded half to even.
std::optional<long long> ScaledByTenThousand(std::string_view ascii) {
    const bool negative = ascii.starts_with('-');
    if (negative) ascii.remove_prefix(1);
    const size_t point = std::min(ascii.find('.'), ascii.size());
    const std::string_view fraction = point < ascii.size() ? ascii.substr(point + 1) : "";
    std::string kept(fraction.substr(0, 4));
    // Padding to four digits does the scaling: "1.5" keeps "5000", so the digits read on as 15000.
    kept.resize(4, '0');
    const std::string_view cut = fraction.substr(std::min<size_t>(fraction.size(), 4));
    // 2^63 is the magnitude of the lowest 64-bit value, one more than the highest positive one.
    // The 128-bit type leaves room to multiply by ten before comparing.
    constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(1) << 63;
    unsigned __int128 scaled = 0;
    for (char digit : std::string(ascii.substr(0, point)) + kept) {
        scaled = scaled * 10 + static_cast<unsigned>(digit - '0');
        if (scaled > kLimit) return std::nullopt;
    }
    const bool moreAfterTheFirst = cut.find_first_not_of('0', 1) != std::string_view::npos;
    // A tie goes to the even neighbour: "1.00005" stays at 10000, "1.00015" goes from 10001 to
    // 10002, and "1.000051" rounds up to 10001 because a nonzero digit follows the 5.
    if (!cut.empty() &&
        (cut[0] > '5' || (cut[0] == '5' && (moreAfterTheFirst || scaled % 2 != 0)))) {
        ++scaled;
    }
    // Tested again because the rounding may just have added one, and because the loop let 2^63
    // through, which only a negative number can use.
    if (scaled > (negative ? kLimit : kLimit - 1)) return std::nullopt;
    return negative ? static_cast<long long>(-static_cast<__int128>(scaled))
                    : static_cast<long long>(scaled);
}

}  // namespace

// Rebuilds the text as plain ASCII with "." as the decimal point and no thousands separators, the
// form std::from_chars reads, and derives the real, currency and integer values from that one
// copy.
std::optional<Number> ParseNumber(std::u16string_view text, const LocaleInfo& locale) {
    std::u16string_view s = Trim(text);
    std::string ascii;
    size_t pos = 0;
    Number n;
    if (pos < s.size() && (s[pos] == u'+' || s[pos] == u'-')) {
        n.negative = s[pos] == u'-';
        // A plus sign is not copied, since std::from_chars rejects one at the start of a number.
        if (n.negative) ascii += '-';
        ++pos;
    }
    int intDigits = 0, fracDigits = 0;
    bool exponent = false;
    while (pos < s.size()) {
        if (IsDigit(s[pos])) {
            ascii += static_cast<char>(s[pos++]);
            ++intDigits;
        } else if (intDigits > 0 && StartsWith(s.substr(pos), locale.thousandSeparator) &&
                   locale.thousandSeparator != locale.decimalSeparator) {
            // Separators are dropped without counting groups of three. When the locale uses one
            // text for both separators, the condition above leaves it to be read as the decimal
            // one.
            pos += locale.thousandSeparator.size();
        } else {
            break;
        }
    }
    if (StartsWith(s.substr(pos), locale.decimalSeparator)) {
        pos += locale.decimalSeparator.size();
        ascii += '.';
        while (pos < s.size() && IsDigit(s[pos])) {
            ascii += static_cast<char>(s[pos++]);
            ++fracDigits;
        }
    }
    // Digits on either side are enough, so ".5" and "5." are numbers while a lone sign or
    // separator is not.
    if (intDigits + fracDigits == 0) return std::nullopt;
    if (pos < s.size() && (s[pos] == u'e' || s[pos] == u'E')) {
        ascii += 'e';
        ++pos;
        if (pos < s.size() && (s[pos] == u'+' || s[pos] == u'-'))
            ascii += static_cast<char>(s[pos++]);
        int expDigits = 0;
        while (pos < s.size() && IsDigit(s[pos])) {
            ascii += static_cast<char>(s[pos++]);
            ++expDigits;
        }
        if (expDigits == 0) return std::nullopt;
        exponent = true;
    }
    if (pos != s.size()) return std::nullopt;
    const char* begin = ascii.data();
    const char* end = begin + ascii.size();
    // Out of range covers both too large and too small, and n.real is left unset, so DecimalOrder
    // tells them apart: "1e400" becomes infinity and "1e-400" zero.
    if (std::from_chars(begin, end, n.real).ec == std::errc::result_out_of_range) {
        double magnitude = DecimalOrder(ascii) > 0 ? HUGE_VAL : 0.0;
        n.real = n.negative ? -magnitude : magnitude;
    }
    if (!exponent) n.currency = ScaledByTenThousand(ascii);
    if (fracDigits == 0 && !exponent) {
        // The sign is skipped because magnitude is unsigned. Digits beyond 64 bits leave isInteger
        // false, and the value then remains in real.
        const char* digits = begin + (n.negative ? 1 : 0);
        n.isInteger = std::from_chars(digits, end, n.magnitude).ec == std::errc{};
    }
    return n;
}

std::optional<double> ParseDate(std::u16string_view text) {
    std::u16string_view s = Trim(text);
    size_t pos = 0;
    // Day zero of DATE stands in when the text holds a time alone. ReadDatePart writes its result
    // only on success, so a failed attempt leaves this default intact.
    DatePart date{1899, 12, 30};
    bool haveDate = false, haveTime = false;
    int seconds = 0;
    size_t start = pos;
    if (ReadDatePart(s, &pos, &date)) {
        haveDate = true;
        if (pos < s.size() && s[pos] == u'T') ++pos;
        SkipBlanks(s, &pos);
    } else {
        // The failed attempt may have consumed the hour of "10:30", so the time is read again from
        // the start.
        pos = start;
    }
    if (pos < s.size()) {
        if (!ReadTimePart(s, &pos, &seconds)) return std::nullopt;
        haveTime = true;
    }
    if (pos != s.size() || (!haveDate && !haveTime)) return std::nullopt;
    SYSTEMTIME st{static_cast<WORD>(date.year),
                  static_cast<WORD>(date.month),
                  0,
                  static_cast<WORD>(date.day),
                  0,
                  0,
                  0,
                  0};
    if (date.year < 100 || date.year > 9999) return std::nullopt;
    double d;
    if (!SystemTimeToVariantTime(&st, &d)) return std::nullopt;
    double fraction = seconds / 86400.0;
    // The time moves away from zero on negative days: 29 Dec 1899 06:00 has d = -1 and fraction
    // 0.25, giving -1.25.
    return d >= 0 ? d + fraction : d - fraction;
}

std::u16string FormatSigned(long long value) {
    return Widen(std::to_string(value));
}

std::u16string FormatUnsigned(unsigned long long value) {
    return Widen(std::to_string(value));
}

std::u16string FormatReal(double value, int significantDigits, const LocaleInfo& locale) {
    char buffer[64];
    if (value == 0.0) value = 0.0;  // no "-0"
    // G drops trailing zeros and changes to an exponent when the number needs more integer digits
    // than allowed: with 15 digits, 1e15 is written "1E+15".
    std::snprintf(buffer, sizeof buffer, "%.*G", significantDigits, value);
    std::u16string out;
    for (const char* p = buffer; *p; ++p) {
        if (*p == '.') {
            out += locale.decimalSeparator;
        } else {
            out += static_cast<char16_t>(*p);
        }
    }
    return out;
}

std::u16string FormatCurrency(long long scaled, const LocaleInfo& locale) {
    bool negative = scaled < 0;
    // Negating in unsigned arithmetic also works for the lowest 64-bit value, which has no
    // positive counterpart.
    unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(scaled)
                                            : static_cast<unsigned long long>(scaled);
    std::u16string out = negative ? u"-" : u"";
    out += FormatUnsigned(magnitude / 10000);
    unsigned fraction = static_cast<unsigned>(magnitude % 10000);
    if (fraction != 0) {
        char digits[8];
        // The leading zeros carry the place value: 10500 leaves a fraction of 500, written "0500"
        // and trimmed to "05", so the result is 1.05. The trimming ends because the fraction is
        // not zero.
        std::snprintf(digits, sizeof digits, "%04u", fraction);
        std::string f = digits;
        while (f.back() == '0') f.pop_back();
        out += locale.decimalSeparator;
        out += Widen(f);
    }
    return out;
}

std::optional<std::u16string> FormatDate(double date) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(date, &st)) return std::nullopt;
    char buffer[48];
    std::string out;
    bool dayZero = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
    bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
    if (!dayZero) {
        std::snprintf(buffer, sizeof buffer, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
        out = buffer;
    }
    // Day zero is shown as a time alone and midnight on another day as a date alone. Day zero at
    // midnight still gives "12:00:00 AM", so the result is not empty.
    if (dayZero || !midnight) {
        unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        std::snprintf(buffer, sizeof buffer, "%s%u:%02u:%02u %s", out.empty() ? "" : " ", hour12,
                      st.wMinute, st.wSecond, st.wHour < 12 ? "AM" : "PM");
        out += buffer;
    }
    return Widen(out);
}

}  // namespace oleaut::text
