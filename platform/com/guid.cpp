// GUID text forms.
#include "platform/com/guid.h"

#include <cstdio>

#include "platform/com/task_allocator.h"

namespace {

// 32 hex digits, 4 hyphens and 2 braces; the terminator is not counted, hence the + 1 wherever a
// buffer is sized.
constexpr int kBracedLength = 38;

// Reads `digits` hex digits at text[*pos]; false on anything else.
bool ReadHex(LPCOLESTR text, int* pos, int digits, unsigned long long* value) {
    *value = 0;
    for (int i = 0; i < digits; ++i) {
        // The position moves on even when the character is refused. The terminator is not a hex
        // digit, so a short string stops the scan there and nothing behind it is read.
        OLECHAR c = text[(*pos)++];
        int d;
        if (c >= u'0' && c <= u'9') {
            d = c - u'0';
        } else if (c >= u'a' && c <= u'f') {
            d = c - u'a' + 10;
        } else if (c >= u'A' && c <= u'F') {
            d = c - u'A' + 10;
        } else {
            return false;
        }
        *value = *value * 16 + static_cast<unsigned>(d);
    }
    return true;
}

bool Expect(LPCOLESTR text, int* pos, OLECHAR c) {
    return text[(*pos)++] == c;
}

// Parses exactly "{8-4-4-4-12}" followed by the terminator.
bool ParseBraced(LPCOLESTR text, GUID* out) {
    if (!text) return false;
    int pos = 0;
    unsigned long long v;
    GUID g{};
    if (!Expect(text, &pos, u'{') || !ReadHex(text, &pos, 8, &v)) return false;
    g.Data1 = static_cast<DWORD>(v);
    if (!Expect(text, &pos, u'-') || !ReadHex(text, &pos, 4, &v)) return false;
    g.Data2 = static_cast<WORD>(v);
    if (!Expect(text, &pos, u'-') || !ReadHex(text, &pos, 4, &v)) return false;
    g.Data3 = static_cast<WORD>(v);
    if (!Expect(text, &pos, u'-')) return false;
    for (int i = 0; i < 8; ++i) {
        // Data4 spans the last two groups: bytes 0 and 1 form the group of four digits, and the
        // hyphen comes before byte 2.
        if (i == 2 && !Expect(text, &pos, u'-')) return false;
        if (!ReadHex(text, &pos, 2, &v)) return false;
        g.Data4[i] = static_cast<BYTE>(v);
    }
    if (!Expect(text, &pos, u'}') || text[pos] != 0) return false;
    *out = g;
    return true;
}

HRESULT AllocText(REFGUID guid, LPOLESTR* out) {
    if (!out) return E_INVALIDARG;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc((kBracedLength + 1) * sizeof(OLECHAR)));
    if (!*out) return E_OUTOFMEMORY;
    // The buffer has the full 39 characters, so the size check in StringFromGUID2 cannot fail and
    // its result is ignored.
    StringFromGUID2(guid, *out, kBracedLength + 1);
    return S_OK;
}

}  // namespace

int StringFromGUID2(REFGUID guid, LPOLESTR lpsz, int cchMax) {
    if (!lpsz || cchMax < kBracedLength + 1) return 0;
    char buffer[kBracedLength + 1];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    // The inclusive bound copies the terminator at index 38 as well. The text is plain ASCII, so
    // widening each char is enough.
    for (int i = 0; i <= kBracedLength; ++i) lpsz[i] = static_cast<OLECHAR>(buffer[i]);
    return kBracedLength + 1;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* lplpsz) {
    return AllocText(clsid, lplpsz);
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* lplpsz) {
    return AllocText(iid, lplpsz);
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    // Null text also ends up as CO_E_CLASSSTRING, because ParseBraced refuses it.
    return ParseBraced(lpsz, pclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid) return E_INVALIDARG;
    return ParseBraced(lpsz, lpiid) ? S_OK : E_INVALIDARG;
}
