// Value and time texts.
#include "tools/quorlin/value_text.h"

#include <cstdio>
#include <ctime>

#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/variant_change_type.h"
#include "platform/oleaut/variant_time.h"
#include "platform/win32/clock.h"
#include "platform/win32/codepage.h"
#include "tools/quorlin/array_elements.h"
#include "tools/quorlin/json_writer.h"

namespace {

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochFileTime = 116444736000000000ull;

// One row of the lookup table that ScalarTypeName scans. The names are string literals, so a
// returned pointer stays valid for the life of the program.
struct TypeName {
    VARTYPE type;
    const char* name;
};

// clang-format off
constexpr TypeName kTypeNames[] = {
    {VT_EMPTY, "VT_EMPTY"}, {VT_NULL, "VT_NULL"},       {VT_I2, "VT_I2"},
    {VT_I4, "VT_I4"},       {VT_R4, "VT_R4"},           {VT_R8, "VT_R8"},
    {VT_CY, "VT_CY"},       {VT_DATE, "VT_DATE"},       {VT_BSTR, "VT_BSTR"},
    {VT_DISPATCH, "VT_DISPATCH"}, {VT_ERROR, "VT_ERROR"}, {VT_BOOL, "VT_BOOL"},
    {VT_VARIANT, "VT_VARIANT"}, {VT_UNKNOWN, "VT_UNKNOWN"}, {VT_DECIMAL, "VT_DECIMAL"},
    {VT_I1, "VT_I1"},       {VT_UI1, "VT_UI1"},         {VT_UI2, "VT_UI2"},
    {VT_UI4, "VT_UI4"},     {VT_I8, "VT_I8"},           {VT_UI8, "VT_UI8"},
    {VT_INT, "VT_INT"},     {VT_UINT, "VT_UINT"},
};
// clang-format on

const char* ScalarTypeName(VARTYPE type) {
    // The match is exact, so flag bits such as VT_ARRAY must be masked off first. The null result
    // makes VarTypeName fall back to the number.
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type) return entry.name;
    }
    return nullptr;
}

// The zone is appended as it stands: "Z" from FileTimeText, nothing from DateText. Seven WORD
// fields of at most five digits each, with their separators, still fit the buffer.
std::string SystemTimeText(const SYSTEMTIME& st, const char* zone) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%s", st.wYear, st.wMonth,
                  st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, zone);
    return text;
}

std::string Utf8(BSTR text) {
    // A null BSTR counts as an empty string: SysStringLen gives 0 for it, so nothing is read.
    // Taking the length from the BSTR also keeps embedded nulls.
    return Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

std::string ScalarText(const VARIANT& value) {
    switch (value.vt) {
        case VT_EMPTY:
            return "(empty)";
        case VT_NULL:
            return "(null)";
        case VT_BSTR:
            return json::Quote(Utf8(value.bstrVal));
        default:
            break;
    }
    if (value.vt == VT_DATE) {
        // A date DateText can't express comes back empty and goes on to the general conversion
        // below.
        if (std::string date = DateText(value.date); !date.empty()) return date;
    }
    CVariant text;
    // VARIANT_ALPHABOOL turns a VT_BOOL into a word instead of -1 or 0. A type with no text form
    // prints as its type name in parentheses.
    if (FAILED(VariantChangeType(&text, &value, VARIANT_ALPHABOOL, VT_BSTR))) {
        return "(" + VarTypeName(value.vt) + ")";
    }
    return Utf8(text.bstrVal);
}

std::string ArrayText(const VARIANT& value) {
    std::vector<CVariant> elements;
    if (FAILED(ArrayElements(value, &elements))) return "(" + VarTypeName(value.vt) + ")";
    std::string text = "[";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i) text += ", ";
        // Strings are quoted by ScalarText, so a comma inside an element can't be taken for a
        // separator. An empty array gives "[]".
        text += ScalarText(elements[i]);
    }
    return text + "]";
}

}  // namespace

std::string ValueText(const VARIANT& value) {
    // VT_ARRAY is a flag combined with the element type, so the bit is tested rather than the
    // whole value compared.
    return (value.vt & VT_ARRAY) ? ArrayText(value) : ScalarText(value);
}

std::string VarTypeName(VARTYPE type) {
    std::string prefix;
    if (type & VT_ARRAY) prefix += "VT_ARRAY|";
    if (type & VT_BYREF) prefix += "VT_BYREF|";
    // The prefix is used only with a known base type: 0x2004 gives "VT_ARRAY|VT_R4", but 0x2042
    // gives "VT_0x2042", where the number already includes the flags.
    if (const char* name = ScalarTypeName(type & VT_TYPEMASK);
        name && !(type & (VT_VECTOR | VT_RESERVED))) {
        return prefix + name;
    }
    char text[16];
    std::snprintf(text, sizeof text, "VT_0x%04X", static_cast<unsigned>(type));
    return text;
}

const char* QualityWord(WORD quality) {
    // Only bits 6 and 7 count, so 0xD8 is good, while both 0x00 and 0x80 fall to bad.
    switch (quality & 0xC0) {
        case 0xC0:
            return "good";
        case 0x40:
            return "uncertain";
        default:
            return "bad";
    }
}

std::string QualityText(WORD quality) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%02X %s", static_cast<unsigned>(quality),
                  QualityWord(quality));
    return text;
}

std::string FileTimeText(const FILETIME& time) {
    SYSTEMTIME st{};
    // Zero is tested apart because it would otherwise convert without error to 1601-01-01.
    if (FileTimeToUInt64(time) == 0 || !FileTimeToSystemTime(&time, &st)) return "";
    return SystemTimeText(st, "Z");
}

std::string DateText(DATE date) {
    FILETIME time{};
    SYSTEMTIME st{};
    if (!VariantTimeToFileTime(date, &time) || !FileTimeToSystemTime(&time, &st)) return "";
    return SystemTimeText(st, "");
}

std::string LocalClockText(const FILETIME& time) {
    const ULONGLONG units = FileTimeToUInt64(time);
    const std::time_t seconds =
        static_cast<std::time_t>((units - kUnixEpochFileTime) / 10000000ull);
    // The offset between the epochs is a whole number of seconds, so the milliseconds can come
    // from the unshifted count. 15000000 units past 1970 give second 1 and 500 ms.
    const unsigned ms = static_cast<unsigned>(units / kFileTimeUnitsPerMs % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03u", local.tm_hour, local.tm_min,
                  local.tm_sec, ms);
    return text;
}
