// Marshalling of texts, times, GUIDs and VARIANTs with sdbus-c++'s low-level streaming (its
// high-level Variant builds a message per value, several times slower).
#include "platform/dbus/wire.h"

#include <sdbus-c++/Error.h>

#include <cstring>
#include <new>

#include "platform/com/task_allocator.h"
#include "platform/dbus/bus_names.h"
#include "platform/oleaut/safearray.h"
#include "platform/win32/codepage.h"

namespace dbus {

// Turns texts, times, GUIDs and VARIANTs into D-Bus values and back, with a matching reader for
// each writer. A VARIANT crosses as its 16-bit type code followed by a D-Bus variant whose
// signature is derived from that code; writer and reader derive it with the same function. Arrays
// recurse into the variant routines when their elements are VARIANTs. Input that does not fit
// raises an InvalidArgs bus error, and memory handed out by the readers belongs to the caller.
void ThrowInvalidArgs(const std::string& why) {
    throw sdbus::Error(kErrorInvalidArgs, why);
}

void PutText(sdbus::Message& message, const WCHAR* text) {
    message << (text ? Utf16ToUtf8(text) : std::string());
}

std::u16string GetText(sdbus::Message& message) {
    std::string text;
    message >> text;
    return Utf8ToUtf16(text);
}

LPWSTR GetTaskText(sdbus::Message& message) {
    const std::u16string text = GetText(message);
    // The copy includes the terminating zero: "ab" takes 3 units, 6 bytes. The caller frees it
    // with CoTaskMemFree.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return copy;
}

void PutFileTime(sdbus::Message& message, const FILETIME& time) {
    message << static_cast<uint64_t>(FileTimeToUInt64(time));
}

FILETIME GetFileTime(sdbus::Message& message) {
    uint64_t value = 0;
    message >> value;
    return UInt64ToFileTime(value);
}

void PutGuid(sdbus::Message& message, REFGUID guid) {
    // The braced form has 38 characters and a terminator, so its 39 units fit.
    WCHAR text[40];
    StringFromGUID2(guid, text, 40);
    PutText(message, text);
}

GUID GetGuid(sdbus::Message& message) {
    const std::u16string text = GetText(message);
    GUID guid{};
    if (FAILED(CLSIDFromString(text.c_str(), &guid))) ThrowInvalidArgs("not a GUID");
    return guid;
}

namespace {

// The wire signature of a scalar type, or null when it does not cross.
const char* ScalarSignature(VARTYPE vt) {
    // Several types share a signature, such as VT_I4 and VT_ERROR with "i"; the type code sent
    // beside the value tells them apart. VT_EMPTY and VT_NULL borrow a byte because a D-Bus
    // variant must hold one complete value.
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I1:
        case VT_UI1:
            return "y";
        case VT_I2:
            return "n";
        case VT_UI2:
            return "q";
        case VT_I4:
        case VT_INT:
        case VT_ERROR:
            return "i";
        case VT_UI4:
        case VT_UINT:
            return "u";
        case VT_I8:
        case VT_CY:
            return "x";
        case VT_UI8:
            return "t";
        // D-Bus has no 32-bit float, so VT_R4 travels as a double, which holds each float value
        // exactly.
        case VT_R4:
        case VT_R8:
        case VT_DATE:
            return "d";
        case VT_BOOL:
            return "b";
        case VT_BSTR:
            return "s";
        default:
            return nullptr;
    }
}

// An array's content: its lower bound and its elements.
std::string ArraySignature(VARTYPE element) {
    if (element == VT_VARIANT) return std::string("(ia") + kVariantSignature + ")";
    // ScalarSignature would give these two a byte, so they need their own refusal as element
    // types.
    if (element == VT_EMPTY || element == VT_NULL) return {};
    const char* scalar = ScalarSignature(element);
    return scalar ? std::string("(ia") + scalar + ")" : std::string();
}

std::string ContentSignature(VARTYPE vt) {
    if (vt & VT_ARRAY) return ArraySignature(vt & ~VT_ARRAY);
    const char* scalar = ScalarSignature(vt);
    return scalar ? scalar : "";
}

// One value at p, stored as the VARIANT union or a SAFEARRAY element stores it.
void PutScalar(sdbus::Message& m, VARTYPE vt, const void* p) {
    // Each case must stream the D-Bus type that ScalarSignature names for vt, since the enclosing
    // container was opened with that signature.
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            m << uint8_t{0};
            break;
        case VT_I1:
        case VT_UI1:
            // Signed bytes go out by bit pattern: -1 travels as 255 and is restored because the
            // reader stores the same bits.
            m << *static_cast<const uint8_t*>(p);
            break;
        case VT_I2:
            m << *static_cast<const int16_t*>(p);
            break;
        case VT_UI2:
            m << *static_cast<const uint16_t*>(p);
            break;
        case VT_I4:
        case VT_INT:
        case VT_ERROR:
            m << *static_cast<const int32_t*>(p);
            break;
        case VT_UI4:
        case VT_UINT:
            m << *static_cast<const uint32_t*>(p);
            break;
        case VT_I8:
        case VT_CY:
            m << *static_cast<const int64_t*>(p);
            break;
        case VT_UI8:
            m << *static_cast<const uint64_t*>(p);
            break;
        case VT_R4:
            m << static_cast<double>(*static_cast<const float*>(p));
            break;
        case VT_R8:
        case VT_DATE:
            m << *static_cast<const double*>(p);
            break;
        case VT_BOOL:
            // Any nonzero VARIANT_BOOL is sent as true, so 1 arrives as VARIANT_TRUE, which is -1.
            m << (*static_cast<const VARIANT_BOOL*>(p) != 0);
            break;
        case VT_BSTR:
            PutText(m, *static_cast<const BSTR*>(p));
            break;
        default:
            ThrowInvalidArgs("a variant type that does not cross the bus");
    }
}

BSTR GetBstr(sdbus::Message& m) {
    const std::u16string text = GetText(m);
    BSTR bstr = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!bstr) throw std::bad_alloc();
    return bstr;
}

void GetScalar(sdbus::Message& m, VARTYPE vt, void* p) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL: {
            uint8_t ignored;
            // The placeholder byte must be consumed, or the enclosing container could not be left;
            // p stays untouched.
            m >> ignored;
            break;
        }
        case VT_I1:
        case VT_UI1:
            m >> *static_cast<uint8_t*>(p);
            break;
        case VT_I2:
            m >> *static_cast<int16_t*>(p);
            break;
        case VT_UI2:
            m >> *static_cast<uint16_t*>(p);
            break;
        case VT_I4:
        case VT_INT:
        case VT_ERROR:
            m >> *static_cast<int32_t*>(p);
            break;
        case VT_UI4:
        case VT_UINT:
            m >> *static_cast<uint32_t*>(p);
            break;
        case VT_I8:
        case VT_CY:
            m >> *static_cast<int64_t*>(p);
            break;
        case VT_UI8:
            m >> *static_cast<uint64_t*>(p);
            break;
        case VT_R4: {
            double value = 0;
            m >> value;
            *static_cast<float*>(p) = static_cast<float>(value);
            break;
        }
        case VT_R8:
        case VT_DATE:
            m >> *static_cast<double*>(p);
            break;
        case VT_BOOL: {
            bool value = false;
            m >> value;
            *static_cast<VARIANT_BOOL*>(p) = value ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        }
        case VT_BSTR:
            *static_cast<BSTR*>(p) = GetBstr(m);
            break;
        default:
            ThrowInvalidArgs("a variant type that does not cross the bus");
    }
}

void PutArray(sdbus::Message& m, VARTYPE element, SAFEARRAY* array) {
    LONG lower = 0;
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower))) {
        ThrowInvalidArgs("only one-dimensional arrays cross the bus");
    }
    const ULONG count = array->rgsabound[0].cElements;
    const auto* data = static_cast<const BYTE*>(array->pvData);
    const std::string signature =
        element == VT_VARIANT ? kVariantSignature : ScalarSignature(element);
    // The lower bound goes first so that indices survive: a bound of 1 with three elements arrives
    // as 1 to 3.
    m << static_cast<int32_t>(lower);
    m.openContainer(signature);
    for (ULONG i = 0; i < count; ++i) {
        // Steps by the array's own element size: with 4-byte elements, index 3 lies 12 bytes in.
        const void* p = data + static_cast<size_t>(i) * array->cbElements;
        if (element == VT_VARIANT) {
            PutVariant(m, *static_cast<const VARIANT*>(p));
        } else {
            PutScalar(m, element, p);
        }
    }
    m.closeContainer();
}

// Reads elements one at a time into a growing vector, so a huge count costs only what came.
SAFEARRAY* GetArray(sdbus::Message& m, VARTYPE element) {
    int32_t lower = 0;
    m >> lower;
    const std::string signature =
        element == VT_VARIANT ? kVariantSignature : ScalarSignature(element);
    if (!m.enterContainer(signature)) ThrowInvalidArgs("array content does not match its type");
    std::vector<VARIANT> values;
    auto clear = [&values] {
        for (VARIANT& v : values) VariantClear(&v);
    };
    try {
        while (!AtContainerEnd(m)) {
            VARIANT v;
            VariantInit(&v);
            if (element == VT_VARIANT) {
                GetVariant(m, &v);
            } else {
                // The union's members share one address, so &v.llVal serves for each scalar type.
                // vt is set after the read: if that throws, v is still VT_EMPTY and owns nothing.
                GetScalar(m, element, &v.llVal);
                v.vt = element;
            }
            values.push_back(v);
        }
        m.exitContainer();
    } catch (...) {
        // VARIANT has no destructor, so the BSTRs and nested arrays read so far must be released
        // by hand.
        clear();
        throw;
    }
    SAFEARRAY* array = SafeArrayCreateVector(element, lower, static_cast<ULONG>(values.size()));
    if (!array) {
        clear();
        throw std::bad_alloc();
    }
    auto* data = static_cast<BYTE*>(array->pvData);
    for (size_t i = 0; i < values.size(); ++i) {
        void* p = data + i * array->cbElements;
        if (element == VT_VARIANT) {
            std::memcpy(p, &values[i], sizeof(VARIANT));  // moves ownership
        } else {
            // The element is the first cbElements bytes of the union, 2 for VT_I2. For VT_BSTR
            // this copies the pointer: the array now owns the text, so values must not be cleared
            // afterwards.
            std::memcpy(p, &values[i].llVal, array->cbElements);
        }
    }
    return array;
}

}  // namespace

void PutVariant(sdbus::Message& message, const VARIANT& value) {
    const std::string contents = ContentSignature(value.vt);
    if (contents.empty()) ThrowInvalidArgs("a variant type that does not cross the bus");
    message.openStruct("qv");
    message << static_cast<uint16_t>(value.vt);
    message.openVariant(contents);
    if (value.vt & VT_ARRAY) {
        // openStruct takes the members without their parentheses: for a VT_I2 array "(ian)"
        // becomes "ian".
        message.openStruct(contents.substr(1, contents.size() - 2));
        PutArray(message, value.vt & ~VT_ARRAY, value.parray);
        message.closeStruct();
    } else {
        PutScalar(message, value.vt, &value.llVal);
    }
    message.closeVariant();
    message.closeStruct();
}

bool AtContainerEnd(const sdbus::Message& message) {
    std::string type, contents;
    message.peekType(type, contents);
    // The end may show as an empty string or as one holding a NUL character; the second is not
    // empty() and needs its own test.
    return type.empty() || type[0] == '\0';
}

void GetVariant(sdbus::Message& message, VARIANT* value) {
    if (!message.enterStruct("qv")) ThrowInvalidArgs("a variant is missing");
    uint16_t vt = 0;
    message >> vt;
    const std::string expected = ContentSignature(vt);
    std::string type, contents;
    message.peekType(type, contents);
    // The peer picks both the type code and the content, so they are compared before entering:
    // code 3 (VT_I4) needs "i", and a text under it is refused.
    if (expected.empty() || type != "v" || contents != expected) {
        ThrowInvalidArgs("a variant's content does not match its type");
    }
    message.enterVariant(contents);
    VARIANT v;
    VariantInit(&v);
    if (vt & VT_ARRAY) {
        message.enterStruct(contents.substr(1, contents.size() - 2));
        v.parray = GetArray(message, vt & ~VT_ARRAY);
    } else {
        GetScalar(message, vt, &v.llVal);
    }
    // Set once the content is in place: from here VariantClear knows what to free, while a read
    // that failed earlier left nothing owned in v.
    v.vt = vt;
    try {
        // Containers are left in the reverse order of entry. If that fails, v still owns its
        // content, because value has not received it yet.
        if (vt & VT_ARRAY) message.exitStruct();
        message.exitVariant();
        message.exitStruct();
    } catch (...) {
        VariantClear(&v);
        throw;
    }
    *value = v;
}

}  // namespace dbus
