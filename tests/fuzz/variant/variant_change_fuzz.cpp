// Fuzz target: VariantChangeTypeEx between text and every type the server uses, for scalars and
// arrays, in two locales. Byte 0 picks the type, byte 1 the mode, flags and locale; the rest is
// the text (or, in raw mode, the value's bytes). A failed change leaves the destination as it
// was; a value that became text reads back as the same value where the type keeps it exactly,
// and as the same text where it rounds (reals, dates).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "platform/oleaut/variant_change_type.h"
#include "platform/win32/codepage.h"

namespace {

struct TypeCase {
    VARTYPE vt;
    bool exact;  // text and back gives the same value
};

constexpr TypeCase kTypes[] = {{VT_I1, true},   {VT_UI1, true},   {VT_I2, true},   {VT_UI2, true},
                               {VT_I4, true},   {VT_UI4, true},   {VT_INT, true},  {VT_UINT, true},
                               {VT_I8, true},   {VT_UI8, true},   {VT_R4, false},  {VT_R8, false},
                               {VT_CY, true},   {VT_DATE, false}, {VT_BSTR, true}, {VT_BOOL, true},
                               {VT_EMPTY, true}};

enum class Mode { Text, InPlace, Array, Raw };

struct Input {
    TypeCase type;
    Mode mode;
    USHORT flags;
    LCID lcid;
    oleaut::LocaleInfo userLocale;
    std::string_view rest;
};

Input Decode(const uint8_t* data, size_t size) {
    const uint8_t control = data[1];
    oleaut::LocaleInfo locale;  // US English
    if (control & 0x04) locale = {0x0407, u",", u".", u"Wahr", u"Falsch"};
    const USHORT flags =
        (control & 0x01 ? VARIANT_ALPHABOOL : 0) | (control & 0x02 ? VARIANT_LOCALBOOL : 0);
    return {kTypes[data[0] % std::size(kTypes)],
            static_cast<Mode>((control >> 4) & 3),
            flags,
            control & 0x08 ? LOCALE_EN_US : LOCALE_USER_DEFAULT,
            locale,
            std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2)};
}

HRESULT Change(VARIANT* dest, const VARIANT& src, const Input& in, VARTYPE vt) {
    return VariantChangeTypeEx(dest, &src, in.lcid, in.flags, vt);
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// A refused change must leave the destination as it was.
HRESULT ChangeOrKeep(CVariant& dest, const VARIANT& src, const Input& in, VARTYPE vt) {
    const CVariant before(dest);
    const HRESULT hr = Change(&dest, src, in, vt);
    if (FAILED(hr)) {
        Check(hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW);
        Check(CVariant::IsEqual(dest, before));
    }
    return hr;
}

// The text of a real keeps 15 digits (7 for VT_R4): next to the largest value that rounding
// passes it, and the text reads back as an overflow, as on Windows.
bool RoundsPastTheLargest(VARTYPE vt, const void* element) {
    double r8 = 0;
    float r4 = 0;
    switch (vt) {
        case VT_R8:
            std::memcpy(&r8, element, sizeof r8);
            return std::fabs(r8) > 1.79769313486231e308;
        case VT_R4:
            std::memcpy(&r4, element, sizeof r4);
            return std::fabs(r4) > 3.402823e38f;
        default:
            return false;
    }
}

bool AnyRoundsPastTheLargest(const VARIANT& value) {
    const VARTYPE vt = value.vt & VT_TYPEMASK;
    if (!(value.vt & VT_ARRAY)) return RoundsPastTheLargest(vt, &value.llVal);
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(value.parray, 1, &lower);
    SafeArrayGetUBound(value.parray, 1, &upper);
    for (LONG at = lower; at <= upper; ++at) {
        LONGLONG element = 0;  // room for either type
        if (SUCCEEDED(SafeArrayGetElement(value.parray, &at, &element)) &&
            RoundsPastTheLargest(vt, &element)) {
            return true;
        }
    }
    return false;
}

// value -> text -> value: the same value, or at least the same text the second time.
void RoundTrip(const CVariant& value, const Input& in, VARTYPE textType) {
    CVariant text, back, again;
    Check(SUCCEEDED(Change(&text, value, in, textType)));
    const HRESULT hr = Change(&back, text, in, value.vt);
    if (hr == DISP_E_OVERFLOW && AnyRoundsPastTheLargest(value)) return;
    Check(SUCCEEDED(hr));
    if (in.type.exact) {
        Check(CVariant::IsEqual(back, value));
    } else if (in.type.vt != VT_R4) {  // seven digits do not always bring a float back
        Check(SUCCEEDED(Change(&again, back, in, textType)));
        Check(CVariant::IsEqual(again, text));
    }
}

void TextToType(const Input& in) {
    CVariant source(Utf8ToUtf16(in.rest));
    CVariant value(LONG{0x5A5A});
    if (FAILED(ChangeOrKeep(value, source, in, in.type.vt))) return;
    Check(value.vt == in.type.vt);
    if (in.type.vt != VT_EMPTY) RoundTrip(value, in, VT_BSTR);
}

void ChangeInPlace(const Input& in) {
    CVariant value(Utf8ToUtf16(in.rest));
    if (FAILED(ChangeOrKeep(value, value, in, in.type.vt))) return;
    Check(SUCCEEDED(Change(&value, value, in, VT_BSTR)));
}

// The text split at ';' as a vector of texts, with a lower bound taken from its first byte.
void ArrayToType(const Input& in) {
    if (in.rest.empty() || in.type.vt == VT_EMPTY) return;
    std::u16string text = Utf8ToUtf16(in.rest.substr(1));
    std::vector<std::u16string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(u';', start);
        parts.push_back(std::u16string_view(text).substr(start, end - start));
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    const LONG lower = static_cast<int8_t>(in.rest[0]);
    CVariant texts;
    texts.vt = VT_ARRAY | VT_BSTR;
    texts.parray = SafeArrayCreateVector(VT_BSTR, lower, static_cast<ULONG>(parts.size()));
    if (!texts.parray) return;
    for (size_t i = 0; i < parts.size(); ++i) {
        LONG at = lower + static_cast<LONG>(i);
        BSTR part = SysAllocStringLen(parts[i].data(), static_cast<UINT>(parts[i].size()));
        Check(SUCCEEDED(SafeArrayPutElement(texts.parray, &at, part)));
        SysFreeString(part);
    }
    CVariant values;
    if (FAILED(ChangeOrKeep(values, texts, in, VT_ARRAY | in.type.vt))) return;
    Check(values.vt == (VT_ARRAY | in.type.vt));
    RoundTrip(values, in, VT_ARRAY | VT_BSTR);
}

// A value of the type from raw bytes, to text and back.
void RawToText(const Input& in) {
    if (in.type.vt == VT_BSTR || in.type.vt == VT_EMPTY) return;
    CVariant value;
    value.llVal = 0;
    std::memcpy(&value.llVal, in.rest.data(), std::min(in.rest.size(), sizeof value.llVal));
    value.vt = in.type.vt;
    CVariant text;
    if (FAILED(ChangeOrKeep(text, value, in, VT_BSTR))) return;
    // Infinities and NaNs have a text ("INF", "NAN"), but no text reads back as one.
    const bool real = value.vt == VT_R4 || value.vt == VT_R8;
    if (real && !std::isfinite(value.vt == VT_R4 ? value.fltVal : value.dblVal)) return;
    RoundTrip(value, in, VT_BSTR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Input in = Decode(data, size);
    oleaut::SetUserDefaultLocale(in.userLocale);
    switch (in.mode) {
        case Mode::Text:
            TextToType(in);
            break;
        case Mode::InPlace:
            ChangeInPlace(in);
            break;
        case Mode::Array:
            ArrayToType(in);
            break;
        case Mode::Raw:
            RawToText(in);
            break;
    }
    return 0;
}
