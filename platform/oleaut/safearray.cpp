// SAFEARRAY storage: [16-byte prefix holding the VARTYPE][descriptor with cDims bounds], and a
// separate zeroed data block; all from the task allocator.
#include "platform/oleaut/safearray.h"

#include <cstring>
#include <limits>

#include "platform/com/task_allocator.h"
#include "platform/oleaut/variant_internal.h"

namespace {

using oleaut::detail::IsValueType;
using oleaut::detail::SizeOf;

// Creates, copies, indexes and destroys typed arrays of one or more dimensions. Both creators go
// through Allocate, which stores the element type in front of the descriptor; later calls read it
// back with VartypeOf and leave element ownership to CopyValue and FreeValue. Code that needs the
// type or frees the descriptor steps back over that prefix, so it works just on arrays made by
// Allocate. Element reads, writes and direct pointers share the bounds check in FlatIndex. The
// lock count stops destruction, not element access.
constexpr size_t kPrefix = 16;  // keeps the descriptor aligned for its pointer member

size_t DescriptorSize(UINT cDims) {
    // SAFEARRAY already contains one bound, hence cDims - 1; cDims must be at least 1.
    return sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
}

VARTYPE& VartypeOf(SAFEARRAY* psa) {
    return *reinterpret_cast<VARTYPE*>(reinterpret_cast<BYTE*>(psa) - kPrefix);
}

USHORT FeaturesFor(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR:
            return FADF_HAVEVARTYPE | FADF_BSTR;
        case VT_UNKNOWN:
            return FADF_HAVEVARTYPE | FADF_UNKNOWN;
        case VT_DISPATCH:
            return FADF_HAVEVARTYPE | FADF_DISPATCH;
        case VT_VARIANT:
            return FADF_HAVEVARTYPE | FADF_VARIANT;
        default:
            return FADF_HAVEVARTYPE;
    }
}

// Number of elements, or false when the data would not fit in memory.
bool ElementCount(const SAFEARRAY* psa, size_t* count) {
    size_t n = 1;
    for (UINT i = 0; i < psa->cDims; ++i) {
        size_t e = psa->rgsabound[i].cElements;
        // Dividing the limit avoids overflowing n * e * cbElements. The e != 0 test prevents a
        // division by zero; an empty dimension makes n 0, and it stays 0. cbElements must be set
        // and nonzero before the call.
        if (e != 0 && n > std::numeric_limits<size_t>::max() / psa->cbElements / e) return false;
        n *= e;
    }
    *count = n;
    return true;
}

BYTE* ElementAt(SAFEARRAY* psa, size_t index) {
    return static_cast<BYTE*>(psa->pvData) + index * psa->cbElements;
}

// Flat index of rgIndices (rgIndices[i] indexes rgsabound[i]); false outside the bounds.
bool FlatIndex(SAFEARRAY* psa, const LONG* rgIndices, size_t* index) {
    size_t flat = 0, stride = 1;
    for (UINT i = 0; i < psa->cDims; ++i) {
        const SAFEARRAYBOUND& b = psa->rgsabound[i];
        // Computed in 64 bits because a large index minus a negative lower bound can exceed LONG.
        long long offset = static_cast<long long>(rgIndices[i]) - b.lLbound;
        if (offset < 0 || offset >= static_cast<long long>(b.cElements)) return false;
        // With rgsabound {3 elements from 0} and {2 elements from 1}, indices {2, 2} give offsets
        // 2 and 1, so flat is 2 * 1 + 1 * 3 = 5, the last of six elements.
        flat += static_cast<size_t>(offset) * stride;
        stride *= b.cElements;
    }
    *index = flat;
    return true;
}

void FreeDescriptor(SAFEARRAY* psa) {
    CoTaskMemFree(reinterpret_cast<BYTE*>(psa) - kPrefix);
}

void FreeElements(SAFEARRAY* psa, VARTYPE vt, size_t count) {
    for (size_t i = 0; i < count; ++i) oleaut::detail::FreeValue(vt, ElementAt(psa, i));
}

// Allocates descriptor and zeroed data. The bounds come in storage order (rgsabound[0] right-most)
// or, when callerOrder is set, as SafeArrayCreate's caller lists them (left-most first).
SAFEARRAY* Allocate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds, bool callerOrder) {
    // cDims is stored in a USHORT, so a count above 0xFFFF would be cut short.
    if (!IsValueType(vt) || cDims == 0 || cDims > 0xFFFF) return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(kPrefix + DescriptorSize(cDims)));
    if (!block) return nullptr;
    std::memset(block, 0, kPrefix + DescriptorSize(cDims));
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    VartypeOf(psa) = vt;
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = FeaturesFor(vt);
    psa->cbElements = SizeOf(vt);
    // A caller's sizes {2, 3} are stored as {3, 2}. SafeArrayCopy passes bounds that are already
    // in storage order, so they must not be turned round again.
    for (UINT i = 0; i < cDims; ++i) psa->rgsabound[i] = bounds[callerOrder ? cDims - 1 - i : i];
    size_t count = 0;
    if (!ElementCount(psa, &count) || !(psa->pvData = CoTaskMemAlloc(count * psa->cbElements))) {
        FreeDescriptor(psa);
        return nullptr;
    }
    // Zeroed slots are valid empty values, so FreeValue can run on elements that were never
    // assigned.
    std::memset(psa->pvData, 0, count * psa->cbElements);
    return psa;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    if (!rgsabound) return nullptr;
    return Allocate(vt, cDims, rgsabound, true);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return Allocate(vt, 1, &bound, false);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    // Tested before anything is freed, so a refused call leaves the array whole.
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    size_t count = 0;
    // The result needs no check: Allocate accepted the same bounds.
    ElementCount(psa, &count);
    FreeElements(psa, VartypeOf(psa), count);
    CoTaskMemFree(psa->pvData);
    FreeDescriptor(psa);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    VARTYPE vt = VartypeOf(psa);
    // The copy starts with a lock count of 0, even when psa is locked.
    SAFEARRAY* copy = Allocate(vt, psa->cDims, psa->rgsabound, false);
    if (!copy) return E_OUTOFMEMORY;
    size_t count = 0;
    ElementCount(psa, &count);
    for (size_t i = 0; i < count; ++i) {
        HRESULT hr = oleaut::detail::CopyValue(vt, ElementAt(copy, i), ElementAt(psa, i));
        if (FAILED(hr)) {
            // Just the first i elements own anything; the one that failed and those after it do
            // not.
            FreeElements(copy, vt, i);
            CoTaskMemFree(copy->pvData);
            FreeDescriptor(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
    return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound) return E_INVALIDARG;
    // Storage runs right to left: with three dimensions, nDim 1 reads rgsabound[2] and nDim 3
    // reads rgsabound[0].
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    // A lower bound of 5 with 3 elements gives 7. With no elements it gives 4, one below the lower
    // bound.
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
    *plUbound = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    *pvt = VartypeOf(psa);
    return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
    if (!psa || !rgIndices || !ppvData) return E_INVALIDARG;
    size_t index;
    // The pointer handed out refers to the array's own storage and takes no lock, so it is valid
    // only until the array is destroyed.
    if (!FlatIndex(psa, rgIndices, &index)) return DISP_E_BADINDEX;
    *ppvData = ElementAt(psa, index);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!pv) return E_INVALIDARG;
    void* element;
    HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &element);
    if (FAILED(hr)) return hr;
    VARTYPE vt = VartypeOf(psa);
    // As on Windows, a variant out-parameter must be initialised: VariantCopy clears it first.
    if (vt == VT_VARIANT)
        return VariantCopy(static_cast<VARIANT*>(pv), static_cast<VARIANT*>(element));
    return oleaut::detail::CopyValue(vt, pv, element);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    void* element;
    HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &element);
    if (FAILED(hr)) return hr;
    VARTYPE vt = VartypeOf(psa);
    if (!pv && vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH) return E_INVALIDARG;
    // Texts and interfaces are passed as themselves, everything else by address.
    const void* source = pv;
    // CopyValue expects the address of a slot, so a pointer passed as itself needs one more level.
    // A null pv then stores a null element.
    if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH) source = &pv;
    // A VARIANT is the largest element type, so any element fits. Copying here first keeps the old
    // element on failure and lets pv refer to that element's own contents.
    alignas(VARIANT) BYTE fresh[sizeof(VARIANT)];
    hr = oleaut::detail::CopyValue(vt, fresh, source);
    if (FAILED(hr)) return hr;
    oleaut::detail::FreeValue(vt, element);
    // Ownership moves with the bits, so fresh must not be freed afterwards.
    std::memcpy(element, fresh, psa->cbElements);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks >= 0xFFFF) return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    // Success takes one lock, which the caller must give back with SafeArrayUnaccessData before
    // the array can be destroyed.
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}
