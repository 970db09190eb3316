// Values as JSON.
#include "tools/quorlin/value_json.h"

#include <cstdint>

#include "platform/oleaut/CVariant.h"
#include "platform/win32/codepage.h"
#include "tools/quorlin/array_elements.h"
#include "tools/quorlin/json_writer.h"
#include "tools/quorlin/value_text.h"

namespace {

// Currency is an integer count of 1/10000: written as an exact decimal without trailing zeros.
std::string CurrencyJson(LONGLONG scaled) {
    const bool negative = scaled < 0;
    // Negating in unsigned arithmetic also works for the lowest LONGLONG, whose magnitude, 2 to
    // the power 63, does not fit the signed type.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    // The sign is written separately because the whole part may be 0: -5000 gives "-0.5".
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / CY_SCALE);
    // Adding CY_SCALE and dropping the first digit keeps leading zeros: 10500 leaves 500, then
    // "10500", then "0500", and ends as "1.05".
    std::string fraction = std::to_string(magnitude % CY_SCALE + CY_SCALE).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? text : text + "." + fraction;
}

std::string ArrayJson(const VARIANT& value) {
    std::vector<CVariant> elements;
    if (FAILED(ArrayElements(value, &elements))) return json::Null();
    std::string text = "[";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i) text += ",";
        // Goes back through ValueJson, so an element that is itself an array or a reference is
        // handled too. An array without elements gives "[]".
        text += ValueJson(elements[i]);
    }
    return text + "]";
}

std::string ScalarJson(const VARIANT& value) {
    switch (value.vt) {
        case VT_I1:
            return json::Number(static_cast<std::int64_t>(value.cVal));
        case VT_I2:
            return json::Number(static_cast<std::int64_t>(value.iVal));
        case VT_I4:
            return json::Number(static_cast<std::int64_t>(value.lVal));
        case VT_INT:
            return json::Number(static_cast<std::int64_t>(value.intVal));
        case VT_I8:
            return json::Number(static_cast<std::int64_t>(value.llVal));
        case VT_UI1:
            return json::Number(static_cast<std::uint64_t>(value.bVal));
        case VT_UI2:
            return json::Number(static_cast<std::uint64_t>(value.uiVal));
        case VT_UI4:
            return json::Number(static_cast<std::uint64_t>(value.ulVal));
        case VT_UINT:
            return json::Number(static_cast<std::uint64_t>(value.uintVal));
        case VT_UI8:
            return json::Number(static_cast<std::uint64_t>(value.ullVal));
        case VT_ERROR:
            // The step through DWORD prevents sign extension: 0x80004005 is written as 2147500037.
            return json::Number(static_cast<std::uint64_t>(static_cast<DWORD>(value.scode)));
        case VT_R4:
            return json::Number(value.fltVal);
        case VT_R8:
            return json::Number(value.dblVal);
        case VT_CY:
            return CurrencyJson(value.cyVal.int64);
        case VT_BOOL:
            // VARIANT_TRUE is -1, but any value other than zero counts as true.
            return json::Bool(value.boolVal != VARIANT_FALSE);
        case VT_BSTR:
            // The length comes from the BSTR itself, so embedded null characters are kept and a
            // null BSTR reads as an empty text.
            return json::Quote(
                Utf16ToUtf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal))));
        case VT_DATE: {
            const std::string date = DateText(value.date);
            return date.empty() ? json::Null() : json::Quote(date);
        }
        default:
            return json::Null();
    }
}

}  // namespace

std::string ValueJson(const VARIANT& value) {
    // Tested before VT_ARRAY, because a referenced array carries both flags and holds only a
    // pointer to the array. The second call sees the value itself, in a copy that direct releases.
    if (value.vt & VT_BYREF) {
        CVariant direct;
        if (FAILED(VariantCopyInd(&direct, &value))) return json::Null();
        return ValueJson(direct);
    }
    return (value.vt & VT_ARRAY) ? ArrayJson(value) : ScalarJson(value);
}
