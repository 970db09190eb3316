// CVariant: a self-clearing VARIANT.
#include "platform/oleaut/CVariant.h"

#include <cstring>
#include <new>

#include "platform/oleaut/safearray.h"
#include "platform/oleaut/variant_change_type.h"
#include "platform/oleaut/variant_internal.h"

// Gives a VARIANT value semantics. Copies go through VariantCopy and throw when it fails; moves
// take the bits and then reset the source with VariantInit, so that just one side frees the
// contents. IsEqual checks the type tags first, then hands over to ArraysEqual or ValuesEqual,
// which comes back to IsEqual for variants held in an array.
CVariant::CVariant(const VARIANT& other) : CVariant() {
    if (FAILED(VariantCopy(this, &other))) throw std::bad_alloc();
}

CVariant::CVariant(CVariant&& other) noexcept : VARIANT(other) {
    VariantInit(&other);
}

CVariant& CVariant::operator=(const CVariant& other) {
    if (this != &other && FAILED(VariantCopy(this, &other))) throw std::bad_alloc();
    return *this;
}

CVariant& CVariant::operator=(CVariant&& other) noexcept {
    if (this != &other) {
        VariantClear(this);
        static_cast<VARIANT&>(*this) = other;
        VariantInit(&other);
    }
    return *this;
}

CVariant::CVariant(std::u16string_view text) : CVariant() {
    bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // The delegated constructor has finished, so the destructor runs after this throw. vt is set
    // last so that it still finds VT_EMPTY and no text to free.
    if (!bstrVal) throw std::bad_alloc();
    vt = VT_BSTR;
}

CVariant CVariant::FromDate(DATE d) noexcept {
    CVariant v;
    v.vt = VT_DATE;
    v.date = d;
    return v;
}

CVariant CVariant::Adopt(VARIANT& v) noexcept {
    CVariant owned;
    static_cast<VARIANT&>(owned) = v;
    VariantInit(&v);
    return owned;
}

HRESULT CVariant::Detach(VARIANT* dest) noexcept {
    if (!dest) return E_POINTER;
    // When dest cannot be cleared, this object still owns its contents.
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) return hr;
    *dest = *this;
    VariantInit(this);
    return S_OK;
}

HRESULT CVariant::ChangeType(VARTYPE vtNew, const VARIANT* src, USHORT flags) noexcept {
    return VariantChangeType(this, src ? src : this, flags, vtNew);
}

namespace {

// Same type and contents of two non-reference values of type vt stored at pa and pb.
bool ValuesEqual(VARTYPE vt, const void* pa, const void* pb) {
    switch (vt) {
        case VT_BSTR: {
            BSTR a = *static_cast<const BSTR*>(pa), b = *static_cast<const BSTR*>(pb);
            UINT n = SysStringByteLen(a);
            // Lengths are in bytes, so embedded zeros count and a null text equals an empty one; n
            // == 0 keeps null away from memcmp.
            return n == SysStringByteLen(b) && (n == 0 || std::memcmp(a, b, n) == 0);
        }
        case VT_VARIANT:
            return CVariant::IsEqual(*static_cast<const VARIANT*>(pa),
                                     *static_cast<const VARIANT*>(pb));
        case VT_R4:
            return *static_cast<const float*>(pa) == *static_cast<const float*>(pb);
        case VT_R8:
        case VT_DATE:
            return *static_cast<const double*>(pa) == *static_cast<const double*>(pb);
        case VT_BOOL:
            // Any nonzero value is true, so 1 equals VARIANT_TRUE (-1).
            return (*static_cast<const VARIANT_BOOL*>(pa) != 0) ==
                   (*static_cast<const VARIANT_BOOL*>(pb) != 0);
        case VT_EMPTY:
        case VT_NULL:
            return true;
        default:  // integers, currency, error codes, interfaces (by identity of the pointer)
            return std::memcmp(pa, pb, oleaut::detail::SizeOf(vt)) == 0;
    }
}

bool ArraysEqual(SAFEARRAY* a, SAFEARRAY* b) {
    // Two null arrays are equal, but null differs from an array with no elements.
    if (!a || !b) return a == b;
    VARTYPE ta, tb;
    if (FAILED(SafeArrayGetVartype(a, &ta)) || FAILED(SafeArrayGetVartype(b, &tb)) || ta != tb ||
        a->cDims != b->cDims) {
        return false;
    }
    size_t count = 1;
    for (USHORT i = 0; i < a->cDims; ++i) {
        // Bounds must match as well as sizes: 0..2 and 1..3 differ even with the same three
        // values. After this check a flat index names the same element in both arrays.
        if (a->rgsabound[i].cElements != b->rgsabound[i].cElements ||
            a->rgsabound[i].lLbound != b->rgsabound[i].lLbound) {
            return false;
        }
        count *= a->rgsabound[i].cElements;
    }
    auto* pa = static_cast<const BYTE*>(a->pvData);
    auto* pb = static_cast<const BYTE*>(b->pvData);
    for (size_t i = 0; i < count; ++i) {
        if (!ValuesEqual(ta, pa + i * a->cbElements, pb + i * b->cbElements)) return false;
    }
    return true;
}

}  // namespace

bool CVariant::IsEqual(const VARIANT& a, const VARIANT& b) noexcept {
    if (a.vt != b.vt) return false;
    // VT_BYREF is tested before VT_ARRAY because a reference to an array has both bits and holds
    // no parray. References are equal by address, not by the value they point to.
    if (a.vt & VT_BYREF) return a.byref == b.byref;
    if (a.vt & VT_ARRAY) return ArraysEqual(a.parray, b.parray);
    return ValuesEqual(a.vt, &a.llVal, &b.llVal);
}
