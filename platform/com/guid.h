// GUIDs (IID, CLSID): comparison, the braced text form, and compile-time GUID literals.
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;
using LPIID = IID*;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) {
    return IsEqualGUID(a, b);
}
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return IsEqualGUID(a, b);
}
constexpr bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}

namespace com {

constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw "invalid hex digit in GUID literal";
}

// GUID from "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (braces optional). Only for constants:
// a malformed literal fails to compile where it is used as a constant expression.
consteval GUID GuidOf(const char* text) {
    std::size_t i = text[0] == '{' ? 1 : 0;
    auto take = [&](int digits) {
        unsigned long long v = 0;
        for (int d = 0; d < digits; ++d) {
            if (text[i] == '-') ++i;
            v = v * 16 + static_cast<unsigned>(HexDigit(text[i++]));
        }
        return v;
    };
    GUID g{};
    g.Data1 = static_cast<DWORD>(take(8));
    g.Data2 = static_cast<WORD>(take(4));
    g.Data3 = static_cast<WORD>(take(4));
    for (auto& b : g.Data4) b = static_cast<BYTE>(take(2));
    return g;
}

}  // namespace com

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);

// Writes the braced upper-case form ("{00000000-0000-0000-C000-000000000046}", 38 characters
// and the terminator); returns the characters written including the terminator, 0 when cchMax
// is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR lpsz, int cchMax);
// The braced form allocated with CoTaskMemAlloc; E_OUTOFMEMORY when that fails.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID iid, LPOLESTR* lplpsz);
// Parses the braced form (hex digits in either case). Unlike Windows, a ProgID is not looked up:
// anything but a braced GUID gives CO_E_CLASSSTRING.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// The same for interface identifiers; E_INVALIDARG for malformed text, as on Windows.
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
