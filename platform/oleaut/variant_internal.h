// Helpers shared by the VARIANT and SAFEARRAY sources of this folder (not for other folders).
#pragma once

#include "platform/oleaut/variant.h"

namespace oleaut::detail {

// The element or value types that VARIANT and SAFEARRAY hold here (no VT_EMPTY/VT_NULL).
bool IsValueType(VARTYPE vt);
// A type a VARIANT may carry: empty, null, a value type (not VT_VARIANT itself), an array of
// value types, or a reference to any of those or to a VARIANT.
bool IsVariantType(VARTYPE vt);
// Bytes of one value of a value type (VT_VARIANT: a whole VARIANT).
ULONG SizeOf(VARTYPE vt);
// Copies one value of type vt from src to dst (both of SizeOf(vt) bytes; dst holds nothing):
// texts are duplicated, variants VariantCopy'd, interfaces AddRef'd.
HRESULT CopyValue(VARTYPE vt, void* dst, const void* src);
// Frees what one value of type vt owns and zeroes it.
void FreeValue(VARTYPE vt, void* value);

// Types whose value owns nothing: clearing one only forgets it and copying one is bitwise. Most
// values in the server are such numbers, and they pass through clears and copies many times each.
inline bool IsPlainScalar(VARTYPE vt) {
    constexpr unsigned kPlain =
        1u << VT_EMPTY | 1u << VT_NULL | 1u << VT_I2 | 1u << VT_I4 | 1u << VT_R4 | 1u << VT_R8 |
        1u << VT_CY | 1u << VT_DATE | 1u << VT_ERROR | 1u << VT_BOOL | 1u << VT_I1 | 1u << VT_UI1 |
        1u << VT_UI2 | 1u << VT_UI4 | 1u << VT_I8 | 1u << VT_UI8 | 1u << VT_INT | 1u << VT_UINT;
    return vt < 32 && ((kPlain >> vt) & 1u) != 0;
}

}  // namespace oleaut::detail
