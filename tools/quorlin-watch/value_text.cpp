// Values and qualities as text.
#include "tools/quorlin-watch/value_text.h"

#include <cstdio>

#include "engine/values/value_types.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "platform/oleaut/variant_change_type.h"
#include "platform/win32/codepage.h"

namespace {

// Makes printable text of variants and quality words by letting OLE convert values to strings,
// arrays element by element; what cannot be converted gives a fixed placeholder instead of an
// error.
std::string ScalarText(const VARIANT& value) {
    if (value.vt == VT_EMPTY) return "(empty)";
    CVariant text;
    if (FAILED(VariantChangeType(&text, &value, VARIANT_ALPHABOOL, VT_BSTR))) return "(no text)";
    return Utf16ToUtf8(std::u16string_view(text.bstrVal, SysStringLen(text.bstrVal)));
}

}  // namespace

std::string ValueText(const VARIANT& value) {
    if (!(value.vt & VT_ARRAY)) return ScalarText(value);
    CVariant texts;
    if (FAILED(ChangeType(&texts, &value, 0, VT_ARRAY | VT_BSTR))) return "(array)";
    // These starting bounds describe an empty array, so if the real ones cannot be read the loop
    // is skipped and the result is "[]".
    LONG low = 0, high = -1;
    SafeArrayGetLBound(texts.parray, 1, &low);
    SafeArrayGetUBound(texts.parray, 1, &high);
    std::string line = "[";
    for (LONG i = low; i <= high; ++i) {
        BSTR element = nullptr;
        SafeArrayGetElement(texts.parray, &i, &element);
        if (i > low) line += "; ";
        line += Utf16ToUtf8(std::u16string_view(element, SysStringLen(element)));
        // SafeArrayGetElement hands out a copy of the string, which is the caller's to free.
        SysFreeString(element);
    }
    return line + "]";
}

std::string QualityText(WORD quality) {
    // The top two bits of the low byte decide: 0xD8 masks to 0xC0 and is good, while 0x00 and 0x80
    // both count as bad.
    const char* name = (quality & 0xC0) == 0xC0 ? "good" : (quality & 0xC0) == 0x40 ? "uncertain" : "bad";
    char text[32];
    std::snprintf(text, sizeof text, "0x%02X %s", quality, name);
    return text;
}
