// Value layouts in PLC memory: little-endian words, texts in the ANSI code page.
#include "plc/plc_values.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/oleaut/safearray.h"
#include "platform/win32/codepage.h"

namespace {

// One element from its objects into a VARIANT (BSTR allocated).
HRESULT ElementFromObjects(VARTYPE type, const WORD* o, WORD perValue, WORD textLength,
                           VARIANT* v) {
    // The first object is the low word: objects 0x5678 and 0x1234 give 0x12345678. The second is
    // read only when the value spans more than one object, as it may lie past the end of the
    // buffer otherwise.
    const DWORD dword = o[0] | (perValue > 1 ? static_cast<DWORD>(o[1]) << 16 : 0);
    v->vt = type;
    switch (type) {
        case VT_BOOL:
            v->boolVal = o[0] ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        case VT_I2:
            v->iVal = static_cast<SHORT>(o[0]);
            return S_OK;
        case VT_UI2:
            v->uiVal = o[0];
            return S_OK;
        case VT_I4:
            v->lVal = static_cast<LONG>(dword);
            return S_OK;
        case VT_UI4:
            v->ulVal = dword;
            return S_OK;
        case VT_R4:
            // Copies the bit pattern without converting the number: objects 0x0000 and 0x3F80 form
            // 0x3F800000, which is 1.0.
            std::memcpy(&v->fltVal, &dword, sizeof dword);
            return S_OK;
        case VT_BSTR: {
            std::string text;
            // Each object holds two characters, low byte first. With textLength 3, objects 0x4241
            // and 0x0043 give "ABC"; the high byte of the second object is skipped because the
            // length is already reached.
            for (WORD i = 0; i < perValue && text.size() < textLength; ++i) {
                text.push_back(static_cast<char>(o[i] & 0xFF));
                if (text.size() < textLength) text.push_back(static_cast<char>(o[i] >> 8));
            }
            text.resize(std::strlen(text.c_str()));  // up to the first NUL
            const std::u16string wide = AnsiToUtf16(text);
            v->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
            if (!v->bstrVal) {
                // VT_EMPTY leaves the caller nothing to free after a failure.
                v->vt = VT_EMPTY;
                return E_OUTOFMEMORY;
            }
            return S_OK;
        }
        default:
            v->vt = VT_EMPTY;
            return DISP_E_BADVARTYPE;
    }
}

HRESULT ElementToObjects(VARTYPE type, const VARIANT& v, WORD perValue, WORD textLength, WORD* o) {
    // The type has to match exactly; a VT_I2 value for a VT_I4 item is refused and not widened.
    if (v.vt != type) return DISP_E_TYPEMISMATCH;
    DWORD dword = 0;
    switch (type) {
        case VT_BOOL:
            // VARIANT_TRUE is -1, but the object gets 1.
            o[0] = v.boolVal ? 1 : 0;
            return S_OK;
        case VT_I2:
            o[0] = static_cast<WORD>(v.iVal);
            return S_OK;
        case VT_UI2:
            o[0] = v.uiVal;
            return S_OK;
        case VT_I4:
            dword = static_cast<DWORD>(v.lVal);
            break;
        case VT_UI4:
            dword = v.ulVal;
            break;
        case VT_R4:
            std::memcpy(&dword, &v.fltVal, sizeof dword);
            break;
        case VT_BSTR: {
            // A null BSTR counts as an empty text. The stored length is used, so embedded NULs are
            // carried over.
            const std::string text = Utf16ToAnsi(std::u16string_view(
                v.bstrVal ? v.bstrVal : u"", v.bstrVal ? SysStringLen(v.bstrVal) : 0));
            for (WORD i = 0; i < perValue; ++i) {
                const size_t at = 2 * static_cast<size_t>(i);
                const auto byte = [&](size_t k) -> WORD {
                    // Cuts the text at textLength bytes, counted after conversion to the code
                    // page, and fills the rest with zeros. "AB" with textLength 5 gives 0x4241, 0,
                    // 0, so no old characters remain behind a shorter text.
                    return k < text.size() && k < textLength ? static_cast<BYTE>(text[k]) : 0;
                };
                o[i] = static_cast<WORD>(byte(at) | (byte(at + 1) << 8));
            }
            return S_OK;
        }
        default:
            return DISP_E_BADVARTYPE;
    }
    // The 32-bit types arrive here and are split low word first, the reverse of
    // ElementFromObjects.
    o[0] = static_cast<WORD>(dword);
    o[1] = static_cast<WORD>(dword >> 16);
    return S_OK;
}

}  // namespace

WORD ObjectsPerValue(VARTYPE elementType, WORD textLength) {
    switch (elementType) {
        case VT_BOOL:
        case VT_I2:
        case VT_UI2:
            return 1;
        case VT_I4:
        case VT_UI4:
        case VT_R4:
            return 2;
        case VT_BSTR:
            // Rounds up to whole objects: 5 characters take (5 - 1) / 2 + 1 = 3. Length 0 still
            // takes one object, because 0 is the answer for an unsupported type.
            return static_cast<WORD>(textLength == 0 ? 1 : (textLength - 1) / 2 + 1);
        default:
            return 0;
    }
}

HRESULT ObjectsToVariant(VARTYPE deviceType, const WORD* objects, size_t count, WORD textLength,
                         LONG lowerBound, VARIANT* value) {
    const VARTYPE element = deviceType & VT_TYPEMASK;
    const WORD perValue = ObjectsPerValue(element, textLength);
    // Also rules out a division by zero below and guarantees at least one element. value is still
    // untouched on this return.
    if (perValue == 0 || count < perValue) return DISP_E_BADVARTYPE;
    VariantInit(value);
    if (!(deviceType & VT_ARRAY))
        return ElementFromObjects(element, objects, perValue, textLength, value);
    // Objects that do not fill a whole element are ignored: 5 objects of VT_I4 give 2 elements.
    const ULONG elements = static_cast<ULONG>(count / perValue);
    // The bound comes from the configuration: the last index must still be a LONG.
    if (static_cast<LONGLONG>(lowerBound) + elements - 1 > std::numeric_limits<LONG>::max()) {
        return DISP_E_BADVARTYPE;
    }
    SAFEARRAY* array = SafeArrayCreateVector(element, lowerBound, elements);
    if (!array) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < elements; ++i) {
        VARIANT item;
        VariantInit(&item);
        HRESULT hr =
            ElementFromObjects(element, objects + i * perValue, perValue, textLength, &item);
        LONG at = lowerBound + static_cast<LONG>(i);
        if (SUCCEEDED(hr)) {
            // SafeArrayPutElement expects the BSTR itself but a pointer for the other types. The
            // members of the VARIANT's union share one address, so that of llVal serves for each
            // of them.
            void* slot = element == VT_BSTR ? static_cast<void*>(item.bstrVal)
                                            : static_cast<void*>(&item.llVal);
            hr = SafeArrayPutElement(array, &at, slot);
        }
        // The array has made its own copy of a BSTR, so the item's text is freed on success as
        // well as on failure.
        VariantClear(&item);
        if (FAILED(hr)) {
            SafeArrayDestroy(array);
            return hr;
        }
    }
    // value receives the array only when every element is in; until then it stays empty and the
    // array is destroyed on failure.
    value->vt = deviceType;
    value->parray = array;
    return S_OK;
}

HRESULT VariantToObjects(VARTYPE deviceType, const VARIANT& value, size_t count, WORD textLength,
                         std::vector<WORD>* objects) {
    const VARTYPE element = deviceType & VT_TYPEMASK;
    const WORD perValue = ObjectsPerValue(element, textLength);
    if (perValue == 0 || count < perValue) return DISP_E_BADVARTYPE;
    try {
        // Objects left over after the last whole element keep this zero.
        objects->assign(count, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!(deviceType & VT_ARRAY)) {
        return ElementToObjects(element, value, perValue, textLength, objects->data());
    }
    // Requires the same element type and exactly one dimension. A by-reference array carries an
    // extra type flag and is refused too.
    if (value.vt != deviceType || !value.parray || SafeArrayGetDim(value.parray) != 1) {
        return DISP_E_TYPEMISMATCH;
    }
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(value.parray, 1, &lower);
    SafeArrayGetUBound(value.parray, 1, &upper);
    const size_t elements = count / perValue;
    // Computed in 64 bits because the span of two LONG bounds can overflow a LONG. An array with
    // bounds 0 and 3 has 4 elements and needs a count of 8 objects for VT_I4, or 9 with one left
    // over; an empty array never matches.
    if (static_cast<LONGLONG>(upper) - lower + 1 != static_cast<LONGLONG>(elements)) {
        return E_INVALIDARG;
    }
    for (size_t i = 0; i < elements; ++i) {
        // The array may start at any lower bound; only its number of elements has to fit.
        LONG at = lower + static_cast<LONG>(i);
        VARIANT item;
        VariantInit(&item);
        void* slot = element == VT_BSTR ? static_cast<void*>(&item.bstrVal)
                                        : static_cast<void*>(&item.llVal);
        HRESULT hr = SafeArrayGetElement(value.parray, &at, slot);
        if (SUCCEEDED(hr)) {
            // SafeArrayGetElement fills in the bare value without a type. Setting it lets
            // ElementToObjects accept the item and VariantClear free the copied BSTR.
            item.vt = element;
            hr = ElementToObjects(element, item, perValue, textLength,
                                  objects->data() + i * perValue);
        }
        VariantClear(&item);
        // Elements converted before the failure stay in objects, so its contents count only when
        // S_OK is returned.
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}
