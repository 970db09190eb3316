// ChangeType with its overflow checks and array rules; IsTypeAcceptable with the strictness
// levels.
#include "engine/values/value_types.h"

#include <cstring>

#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "platform/oleaut/variant_change_type.h"

namespace {

// The signed and unsigned changes that the OLE change would accept by wrapping, or that the
// device refused before handing the value on.
bool WouldOverflow(const VARIANT& v, VARTYPE vt) {
    // False only means that this check has no objection; the OLE change still decides. Example:
    // VT_I2 -1 to VT_UI4 and VT_UI4 40000 to VT_I2 are refused here, while VT_I4 70000 to VT_I2 is
    // left to the OLE change.
    const bool toUnsigned = vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4;
    switch (v.vt) {
        case VT_I1:
            return toUnsigned && v.cVal < 0;
        case VT_I2:
            return toUnsigned && v.iVal < 0;
        case VT_I4:
            return toUnsigned && v.lVal < 0;
        case VT_UI1:
            return vt == VT_I1 && v.bVal > 127;
        case VT_UI2:
            return (vt == VT_I2 && v.uiVal > 32767) || (vt == VT_I1 && v.uiVal > 127);
        case VT_UI4:
            return (vt == VT_I2 && v.ulVal > 32767) || (vt == VT_I4 && v.ulVal > 2147483647u) ||
                   (vt == VT_I1 && v.ulVal > 127);
        default:
            return false;
    }
}

HRESULT ChangeScalar(VARIANT* dest, const VARIANT* src, DWORD flags, VARTYPE vt) {
    VARIANT asInteger;  // a number: nothing to clear
    if ((flags & CHANGETYPE_BOOL_AS_INTEGER) && src->vt == VT_BOOL) {
        VariantInit(&asInteger);
        asInteger.vt = VT_I4;
        asInteger.lVal = src->boolVal ? 1 : 0;
        // From here on src points at the local, which is why asInteger is declared outside this
        // block: it must live until the change below.
        src = &asInteger;
    }
    if (WouldOverflow(*src, vt)) return DISP_E_OVERFLOW;
    // The mask takes out CHANGETYPE_BOOL_AS_INTEGER (0x10000), which is this function's own flag
    // and not one for the OLE change.
    return VariantChangeType(dest, src, static_cast<USHORT>(flags & 0xFFFF), vt);
}

// A variant that views one array element without owning it (the array keeps the contents).
HRESULT ViewElement(SAFEARRAY* array, VARTYPE elementType, LONG index, VARIANT* view) {
    void* element = nullptr;
    HRESULT hr = SafeArrayPtrOfIndex(array, &index, &element);
    if (FAILED(hr)) return hr;
    // Both branches copy bits only: strings and pointers in the view still belong to the array, so
    // the view must not be cleared.
    if (elementType == VT_VARIANT) {
        *view = *static_cast<VARIANT*>(element);
    } else {
        // The bytes go into the variant's 8-byte value field, so a larger element, such as a
        // 16-byte VT_DECIMAL, cannot be viewed.
        if (SafeArrayGetElemsize(array) > sizeof(view->llVal)) return DISP_E_BADVARTYPE;
        VariantInit(view);
        view->vt = elementType;
        view->llVal = 0;
        std::memcpy(&view->llVal, element, SafeArrayGetElemsize(array));
    }
    return S_OK;
}

// Puts a scalar of the array's element type into the array (the array copies it).
HRESULT PutElement(SAFEARRAY* array, VARTYPE elementType, LONG index, VARIANT* value) {
    // SafeArrayPutElement wants the address of a plain value, but for strings and interfaces the
    // pointer itself, and for VT_VARIANT the address of the whole variant.
    void* pv = &value->llVal;
    if (elementType == VT_BSTR) pv = value->bstrVal;
    if (elementType == VT_UNKNOWN || elementType == VT_DISPATCH) pv = value->punkVal;
    if (elementType == VT_VARIANT) pv = value;
    return SafeArrayPutElement(array, &index, pv);
}

// Covers the first dimension; count includes both ends, so bounds 3 to 7 give 5, and an empty
// array, whose upper bound is one below the lower, gives 0.
HRESULT Bounds(SAFEARRAY* array, LONG* lower, ULONG* count) {
    LONG upper = 0;
    HRESULT hr = SafeArrayGetLBound(array, 1, lower);
    if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(array, 1, &upper);
    if (FAILED(hr)) return hr;
    *count = static_cast<ULONG>(static_cast<LONGLONG>(upper) - *lower + 1);
    return S_OK;
}

// Replaces dest by a new array (dest may be the source, which is read before).
void Assign(VARIANT* dest, VARTYPE vt, SAFEARRAY* array) {
    // When dest is the source this can free the array being converted, so callers come here after
    // their last read of it. From then on dest owns the new array.
    VariantClear(dest);
    dest->vt = vt;
    dest->parray = array;
}

// Converts before it creates the array, so a refused value leaves nothing to destroy. A VT_VARIANT
// target takes the value with its own type.
HRESULT ScalarToArray(VARIANT* dest, const VARIANT* src, DWORD flags, VARTYPE vt) {
    const VARTYPE elementType = vt & VT_TYPEMASK;
    CVariant element;
    HRESULT hr = elementType == VT_VARIANT ? element.CopyFrom(src)
                                           : ChangeScalar(&element, src, flags, elementType);
    if (FAILED(hr)) return hr;
    SAFEARRAY* array = SafeArrayCreateVector(elementType, 0, 1);
    if (!array) return DISP_E_BADVARTYPE;
    hr = PutElement(array, elementType, 0, &element);
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
    }
    Assign(dest, vt, array);
    return S_OK;
}

// Uses one element and ignores the rest: {7, 8, 9} gives 7. An empty array has no element at its
// lower bound, so the lookup fails and its error is returned.
HRESULT ArrayToScalar(VARIANT* dest, const VARIANT* src, DWORD flags, VARTYPE vt) {
    VARTYPE elementType = VT_EMPTY;
    LONG lower = 0;
    HRESULT hr = SafeArrayGetVartype(src->parray, &elementType);
    if (SUCCEEDED(hr)) hr = SafeArrayGetLBound(src->parray, 1, &lower);
    VARIANT view;
    if (SUCCEEDED(hr)) hr = ViewElement(src->parray, elementType, lower, &view);
    if (FAILED(hr)) return hr;
    // The element is read before dest (which may be src) is written.
    CVariant changed;
    hr = ChangeScalar(&changed, &view, flags, vt);
    if (FAILED(hr)) return hr;
    return changed.Detach(dest);
}

HRESULT ArrayToArray(VARIANT* dest, const VARIANT* src, DWORD flags, VARTYPE vt) {
    const VARTYPE elementType = vt & VT_TYPEMASK;
    VARTYPE sourceType = VT_EMPTY;
    LONG lower = 0;
    ULONG count = 0;
    HRESULT hr = SafeArrayGetVartype(src->parray, &sourceType);
    if (SUCCEEDED(hr)) hr = Bounds(src->parray, &lower, &count);
    if (FAILED(hr)) return hr;
    SAFEARRAY* array = SafeArrayCreateVector(elementType, lower, count);
    if (!array) return DISP_E_BADVARTYPE;
    // One failing element gives up the whole change: {1, -2} to VT_UI2 stops at -2 with
    // DISP_E_OVERFLOW, the new array is destroyed and dest stays as it was. An empty source skips
    // the loop and gives an empty array.
    for (ULONG i = 0; i < count && SUCCEEDED(hr); ++i) {
        const LONG index = lower + static_cast<LONG>(i);
        VARIANT view;
        hr = ViewElement(src->parray, sourceType, index, &view);
        if (FAILED(hr)) break;
        CVariant element;
        hr = elementType == VT_VARIANT ? element.CopyFrom(&view)
                                       : ChangeScalar(&element, &view, flags, elementType);
        if (SUCCEEDED(hr)) hr = PutElement(array, elementType, index, &element);
    }
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
    }
    Assign(dest, vt, array);
    return S_OK;
}

// VT_BOOL, VT_BSTR and VT_DATE do not count as numeric, and a type with the VT_ARRAY bit matches
// no case, which keeps arrays out of the numeric rule of level 1.
constexpr bool IsNumeric(VARTYPE t) {
    switch (t) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
            return true;
        default:
            return false;
    }
}

// A pair counts in one direction, canonical to requested, and is looked up directly; pairs are not
// chained.
struct Widening {
    VARTYPE from;
    VARTYPE to;
};

// clang-format off
constexpr Widening kWidening[] = {
    {VT_BOOL, VT_I1}, {VT_BOOL, VT_I2}, {VT_BOOL, VT_I4}, {VT_BOOL, VT_UI1}, {VT_BOOL, VT_UI2},
    {VT_BOOL, VT_UI4}, {VT_BOOL, VT_R4}, {VT_BOOL, VT_R8},
    {VT_I1, VT_I2}, {VT_I1, VT_I4}, {VT_I1, VT_R4}, {VT_I1, VT_R8}, {VT_I1, VT_CY},
    {VT_UI1, VT_I2}, {VT_UI1, VT_UI2}, {VT_UI1, VT_I4}, {VT_UI1, VT_UI4}, {VT_UI1, VT_R4},
    {VT_UI1, VT_R8}, {VT_UI1, VT_CY},
    {VT_I2, VT_I4}, {VT_I2, VT_R4}, {VT_I2, VT_R8}, {VT_I2, VT_CY},
    {VT_UI2, VT_I4}, {VT_UI2, VT_UI4}, {VT_UI2, VT_R4}, {VT_UI2, VT_R8}, {VT_UI2, VT_CY},
    {VT_I4, VT_R8}, {VT_I4, VT_CY}, {VT_UI4, VT_R8}, {VT_UI4, VT_CY},
    {VT_R4, VT_R8}, {VT_CY, VT_R8},
};
// clang-format on

bool AcceptableAtLevel3(VARTYPE a, VARTYPE b) {
    if (a == b) return true;
    // Stands after the equality test, so an array still accepts its own type, and before the
    // VT_BSTR test, so an array is not offered as a string.
    if (a & VT_ARRAY) return false;
    if (b == VT_BSTR) return true;
    for (const Widening& w : kWidening) {
        if (w.from == a && w.to == b) return true;
    }
    return false;
}

}  // namespace

HRESULT ChangeType(VARIANT* dest, const VARIANT* src, DWORD flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    try {
        if (src->vt & VT_BYREF) {
            CVariant indirect;
            HRESULT hr = VariantCopyInd(&indirect, src);
            if (FAILED(hr)) return hr;
            return ChangeType(dest, &indirect, flags, vt);
        }
        const bool fromArray = (src->vt & VT_ARRAY) != 0;
        const bool toArray = (vt & VT_ARRAY) != 0;
        if (fromArray && (!src->parray || SafeArrayGetDim(src->parray) != 1)) {
            return DISP_E_BADVARTYPE;
        }
        if (!fromArray && !toArray) return ChangeScalar(dest, src, flags, vt);
        if (!fromArray) return ScalarToArray(dest, src, flags, vt);
        if (!toArray) return ArrayToScalar(dest, src, flags, vt);
        return ArrayToArray(dest, src, flags, vt);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

bool IsTypeAcceptable(VARTYPE canonical, VARTYPE requested, LONG strictness) {
    const bool array = (canonical & VT_ARRAY) != 0;
    switch (strictness) {
        case 0:
        case 5:
            return true;
        case 4:
            return requested == canonical;
        case 3:
            return AcceptableAtLevel3(canonical, requested);
        case 2:
            // Example: VT_I4 to VT_R4 is no widening pair, so level 3 refuses it and this level
            // adds it; VT_I4 to VT_UI1 is still refused here but passes at level 1.
            return AcceptableAtLevel3(canonical, requested) ||
                   (!array && requested == VT_R4 &&
                    (canonical == VT_I4 || canonical == VT_CY || canonical == VT_UI4));
        case 1:
            return AcceptableAtLevel3(canonical, requested) ||
                   (IsNumeric(canonical) && IsNumeric(requested));
        default:
            return false;
    }
}
