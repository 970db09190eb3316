// VARIANT life cycle: init, clear, copy.
#include "platform/oleaut/variant.h"

#include <cstring>

#include "platform/com/IDispatch.h"
#include "platform/oleaut/safearray.h"
#include "platform/oleaut/variant_internal.h"

namespace oleaut::detail {

// clang-format off
bool IsValueType(VARTYPE vt) {
    // SafeArrayCreate refuses a type that is not listed here. A type added here also needs a
    // nonzero SizeOf, because ElementCount divides by the element size, and cases in CopyValue and
    // FreeValue if it owns something.
    switch (vt) {
        case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
        case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8:
        case VT_CY: case VT_DATE: case VT_BSTR: case VT_BOOL: case VT_ERROR:
        case VT_VARIANT: case VT_UNKNOWN: case VT_DISPATCH:
            return true;
        default:
            return false;
    }
}

ULONG SizeOf(VARTYPE vt) {
    switch (vt) {
        case VT_I1: case VT_UI1: return 1;
        case VT_I2: case VT_UI2: case VT_BOOL: return 2;
        case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
        case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
        case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
        case VT_VARIANT: return sizeof(VARIANT);
        // A size of 0 turns the memset in FreeValue into a no-op for types without a value.
        default: return 0;
    }
}
// clang-format on

HRESULT CopyValue(VARTYPE vt, void* dst, const void* src) {
    switch (vt) {
        case VT_BSTR: {
            BSTR from = *static_cast<const BSTR*>(src);
            BSTR to = nullptr;
            if (from) {
                // Copying by byte length keeps embedded zeros and an odd last byte. A null text
                // stays null instead of becoming an allocated empty one.
                to = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(from), SysStringByteLen(from));
                if (!to) return E_OUTOFMEMORY;
            }
            *static_cast<BSTR*>(dst) = to;
            return S_OK;
        }
        case VT_VARIANT:
            // dst is treated as raw memory, and VariantCopy clears its destination, so it must be
            // made VT_EMPTY first. Old contents of dst are not released here; callers pass a slot
            // that owns nothing.
            VariantInit(static_cast<VARIANT*>(dst));
            return VariantCopy(static_cast<VARIANT*>(dst), static_cast<const VARIANT*>(src));
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown* p = *static_cast<IUnknown* const*>(src);
            // The copy shares the object and holds its own reference, which FreeValue releases.
            if (p) p->AddRef();
            *static_cast<IUnknown**>(dst) = p;
            return S_OK;
        }
        default:
            std::memcpy(dst, src, SizeOf(vt));
            return S_OK;
    }
}

void FreeValue(VARTYPE vt, void* value) {
    switch (vt) {
        case VT_BSTR:
            SysFreeString(*static_cast<BSTR*>(value));
            break;
        case VT_VARIANT:
            VariantClear(static_cast<VARIANT*>(value));
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (IUnknown* p = *static_cast<IUnknown**>(value)) p->Release();
            break;
        default:
            break;
    }
    // The slot ends as null or VT_EMPTY, so freeing it again releases nothing.
    std::memset(value, 0, SizeOf(vt));
}

// A type a VARIANT may carry: empty, null, a value type (not VT_VARIANT itself), an array of
// value types, or a reference to any of those or to a VARIANT.
bool IsVariantType(VARTYPE vt) {
    VARTYPE base = vt & VT_TYPEMASK;
    VARTYPE modifiers = vt & ~VT_TYPEMASK;
    if (modifiers & ~(VT_ARRAY | VT_BYREF)) return false;
    // Tested before VT_BYREF, so a reference to an array follows the array rule. VT_ARRAY |
    // VT_EMPTY is refused, with or without VT_BYREF.
    if (modifiers & VT_ARRAY) return IsValueType(base);
    if (modifiers & VT_BYREF) return base == VT_VARIANT || IsValueType(base);
    return base == VT_EMPTY || base == VT_NULL || (IsValueType(base) && base != VT_VARIANT);
}

}  // namespace oleaut::detail

namespace {

using oleaut::detail::IsPlainScalar;
using oleaut::detail::IsValueType;
using oleaut::detail::IsVariantType;

}  // namespace

void VariantInit(VARIANTARG* pvarg) {
    if (pvarg) pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    // This path releases nothing, so IsPlainScalar must hold just for types that own nothing.
    if (IsPlainScalar(pvarg->vt)) {
        pvarg->vt = VT_EMPTY;
        pvarg->llVal = 0;
        return S_OK;
    }
    if (!IsVariantType(pvarg->vt)) return DISP_E_BADVARTYPE;
    if (pvarg->vt & VT_BYREF) {
        // A reference owns nothing.
    } else if (pvarg->vt & VT_ARRAY) {
        HRESULT hr = SafeArrayDestroy(pvarg->parray);
        // A locked array ends here with vt and parray untouched, so the variant still owns it.
        if (FAILED(hr)) return hr;
    } else {
        oleaut::detail::FreeValue(pvarg->vt, &pvarg->llVal);
    }
    pvarg->vt = VT_EMPTY;
    pvarg->llVal = 0;
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    if (IsPlainScalar(pvargSrc->vt) && IsPlainScalar(pvargDest->vt)) {
        *pvargDest = *pvargSrc;
        return S_OK;
    }
    // Checked before the destination is cleared, so an unsupported source type costs the caller
    // nothing.
    if (!IsVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    // From here on the old destination is gone, and a failed copy leaves it VT_EMPTY. pvargSrc
    // must not lie inside an array that pvargDest owns, since it is read after this call.
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) return hr;
    VARIANT copy = *pvargSrc;  // bitwise: right for scalars and references
    if ((pvargSrc->vt & VT_BYREF) == 0) {
        if (pvargSrc->vt & VT_ARRAY) {
            hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
        } else if (IsValueType(pvargSrc->vt)) {
            hr = oleaut::detail::CopyValue(pvargSrc->vt, &copy.llVal, &pvargSrc->llVal);
        }
        // copy is dropped without VariantClear, because after a failure it owns nothing.
        if (FAILED(hr)) return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (!pvarDest || !pvargSrc) return E_INVALIDARG;
    if ((pvargSrc->vt & VT_BYREF) == 0) return VariantCopy(pvarDest, pvargSrc);
    if (!IsVariantType(pvargSrc->vt) || !pvargSrc->byref) return E_INVALIDARG;
    // Only the reference bit goes: VT_BYREF | VT_ARRAY | VT_I4 becomes VT_ARRAY | VT_I4. An array
    // of variants therefore differs from VT_VARIANT and takes the array branch below.
    VARTYPE base = pvargSrc->vt & ~VT_BYREF;
    VARIANT value;
    VariantInit(&value);
    HRESULT hr;
    if (base == VT_VARIANT) {
        const VARIANT* inner = pvargSrc->pvarVal;
        // One level is followed; a reference to a variant that itself holds a reference is
        // refused.
        if (inner->vt & VT_BYREF) return E_INVALIDARG;
        hr = VariantCopy(&value, inner);
    } else if (base & VT_ARRAY) {
        hr = SafeArrayCopy(*pvargSrc->pparray, &value.parray);
        // The type is set only once the contents exist, so value never claims something it does
        // not own.
        if (SUCCEEDED(hr)) value.vt = base;
    } else {
        hr = oleaut::detail::CopyValue(base, &value.llVal, pvargSrc->byref);
        if (SUCCEEDED(hr)) value.vt = base;
    }
    if (FAILED(hr)) return hr;
    // pvarDest may be pvargSrc: it is cleared only now that the value is read.
    hr = VariantClear(pvarDest);
    if (FAILED(hr)) {
        // The destination keeps its contents here, so the finished copy has no owner and must be
        // released.
        VariantClear(&value);
        return hr;
    }
    *pvarDest = value;
    // The bits carried ownership into pvarDest, so value is not cleared.
    return S_OK;
}
