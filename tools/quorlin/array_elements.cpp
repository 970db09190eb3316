// Array variants element by element.
#include "tools/quorlin/array_elements.h"

#include "platform/oleaut/safearray.h"

namespace {

// For a scalar element type the element's storage is the variant's value member; all of them
// start at the same address.
void* ValueSlot(VARIANT& v) {
    return static_cast<void*>(&v.llVal);
}

// A VT_VARIANT array yields whole variants, so the element is read straight into the CVariant. For
// any other type the value lands in raw's value slot, and vt is set only after the read succeeded,
// so a failed read never leaves a typed variant without a value.
HRESULT ElementAt(SAFEARRAY* array, VARTYPE type, LONG index, CVariant* element) {
    if (type == VT_VARIANT) return SafeArrayGetElement(array, &index, element);
    VARIANT raw;
    VariantInit(&raw);
    const HRESULT hr = SafeArrayGetElement(array, &index, ValueSlot(raw));
    if (FAILED(hr)) return hr;
    raw.vt = type;
    *element = CVariant::Adopt(raw);
    return S_OK;
}

}  // namespace

HRESULT ArrayElements(const VARIANT& value, std::vector<CVariant>* elements) {
    elements->clear();
    // A VT_BYREF variant holds a pointer to the array pointer, so parray must not be read from it.
    if (!(value.vt & VT_ARRAY) || (value.vt & VT_BYREF) || !value.parray ||
        SafeArrayGetDim(value.parray) != 1) {
        return DISP_E_BADVARTYPE;
    }
    const VARTYPE type = value.vt & VT_TYPEMASK;
    // An empty array has an upper bound one below its lower bound, so the loop does not run and
    // the result is S_OK with no elements.
    LONG low = 0, high = -1;
    HRESULT hr = SafeArrayGetLBound(value.parray, 1, &low);
    if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(value.parray, 1, &high);
    for (LONG i = low; SUCCEEDED(hr) && i <= high; ++i) {
        CVariant element;
        hr = ElementAt(value.parray, type, i, &element);
        if (SUCCEEDED(hr)) elements->push_back(std::move(element));
    }
    return hr;
}

HRESULT MakeArray(VARTYPE elementType, const std::vector<CVariant>& elements, VARIANT* array) {
    SAFEARRAY* made = SafeArrayCreateVector(elementType, 0, static_cast<ULONG>(elements.size()));
    if (!made) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (LONG i = 0; SUCCEEDED(hr) && i < static_cast<LONG>(elements.size()); ++i) {
        // SafeArrayPutElement copies from the slot and never writes to it.
        VARIANT& element = const_cast<CVariant&>(elements[static_cast<size_t>(i)]);
        // SafeArrayPutElement takes a BSTR itself, not its address; other types are passed by
        // address.
        void* slot = elementType == VT_VARIANT ? static_cast<void*>(&element)
                     : elementType == VT_BSTR  ? static_cast<void*>(element.bstrVal)
                                               : ValueSlot(element);
        hr = SafeArrayPutElement(made, &i, slot);
    }
    if (FAILED(hr)) {
        SafeArrayDestroy(made);
        return hr;
    }
    // The old value is cleared only once the new array is complete, so on failure the caller's
    // variant is unchanged. It must be initialised beforehand.
    VariantClear(array);
    array->vt = VT_ARRAY | elementType;
    array->parray = made;
    return S_OK;
}
