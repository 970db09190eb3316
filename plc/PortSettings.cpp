// The eight named properties of a port node as typed values.
#include "plc/PortSettings.h"

#include <string_view>

#include "platform/oleaut/variant.h"

// Publishes port settings as typed VARIANT values looked up by name. GetPropertyValue compares the
// name with its own literals and not with this table, so a property must be added or renamed in
// both places.
const char16_t* const PortSettings::kPropertyNames[kPropertyCount] = {
    u"FileName",       u"BaudRate",     u"ByteSize",   u"OutxCtsFlow",
    u"ParityChecking", u"ParityScheme", u"RtsControl", u"StopBits",
};

HRESULT PortSettings::GetPropertyValue(const char16_t* name, VARIANT* value) const {
    if (!name || !value) return E_INVALIDARG;
    const std::u16string_view n(name);
    auto i2 = [&](BYTE setting) {
        value->vt = VT_I2;
        value->iVal = setting;
        return S_OK;
    };
    auto boolean = [&](bool setting) {
        value->vt = VT_BOOL;
        value->boolVal = setting ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    };
    if (n == u"FileName") {
        // The length is passed explicitly, and value is changed only after the allocation
        // succeeds. The caller then owns the BSTR.
        BSTR text = SysAllocStringLen(FileName.data(), static_cast<UINT>(FileName.size()));
        if (!text) return E_OUTOFMEMORY;
        value->vt = VT_BSTR;
        value->bstrVal = text;
        return S_OK;
    }
    if (n == u"BaudRate") {
        value->vt = VT_I4;
        // VT_I4 is signed, so a rate above 2147483647 would come out negative.
        value->lVal = static_cast<LONG>(BaudRate);
        return S_OK;
    }
    if (n == u"ByteSize") return i2(ByteSize);
    if (n == u"OutxCtsFlow") return boolean(OutxCtsFlow);
    if (n == u"ParityChecking") return boolean(ParityChecking);
    if (n == u"ParityScheme") return i2(ParityScheme);
    if (n == u"RtsControl") return i2(RtsControl);
    if (n == u"StopBits") return i2(StopBits);
    // NodeName, PortTimingMode and OwnStationAddress are not published and end up here as well.
    return E_INVALIDARG;
}
