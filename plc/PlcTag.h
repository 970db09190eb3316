// What the device layer needs of a tag: where its objects are, their types, where values go.
#pragma once

#include <memory>
#include <string>

#include "platform/oleaut/variant.h"
#include "plc/DeviceSettings.h"

// Access-right bits of a key, as the address space answers them.
constexpr DWORD kPlcAccessRead = 0x1;
constexpr DWORD kPlcAccessWrite = 0x2;

// Implemented by the tag engine's tag class (COPCTag). The device layer calls it from the
// threads of a read or write operation; a tag handed to an operation or reader must stay alive
// until the operation is done, or until the reader is given another tag list.
class PlcTag {
  public:
    virtual ~PlcTag() = default;

    // The device the tag's item belongs to; null for an item of no PLC device.
    virtual std::shared_ptr<DeviceSettings> PlcDevice() const = 0;
    virtual DWORD PlcObjectKind() const = 0;  // 0 to 17
    virtual DWORD PlcObjectIndex() const = 0;
    // Consecutive objects the item spans (objects per value times the array length).
    virtual WORD PlcObjectCount() const = 0;
    // Characters of a text item (two per object).
    virtual WORD PlcTextLength() const = 0;
    // Lower bound of an array item's values.
    virtual LONG PlcArrayLowerBound() const = 0;
    // The item's device data type (VT_BOOL, VT_I2, VT_I4, VT_UI2, VT_UI4, VT_R4, VT_BSTR, each
    // possibly with VT_ARRAY) and canonical data type.
    virtual VARTYPE DeviceDataType() const = 0;
    virtual VARTYPE CanonicalDataType() const = 0;
    // kPlcAccessRead / kPlcAccessWrite bits for the key (0: the item's value).
    virtual DWORD AccessRights(DWORD key) const = 0;
    // The item's name: the source of write-tracking events.
    virtual std::u16string ItemName() const = 0;
    // The engine's type change (with its overflow rules) into destination, which the caller
    // owns and clears.
    virtual HRESULT ChangeValueType(VARIANT* destination, const VARIANT* source,
                                    VARTYPE type) const = 0;
    // Where read results go: value in the device data type (raw, before engineering units),
    // VT_EMPTY when there is none; times are file times.
    virtual HRESULT SetValueFromDevice(DWORD key, const FILETIME& updateTime,
                                       const FILETIME& valueTimeStamp, WORD quality,
                                       const VARIANT& value, HRESULT result) = 0;
};
