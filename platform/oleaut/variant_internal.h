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

}  // namespace oleaut::detail
