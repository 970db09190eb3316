// COPCMemoryLeaf: a data item of the address space with the settings the rest of the engine
// asks for (types, rights, PLC address, conversion, simulation, alarms, properties).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_counter.h"
#include "engine/address_space/COPCMemoryNode.h"
#include "platform/com/IUnknown.h"
#include "platform/oleaut/variant.h"

class COPCConversion;
class COPCSignalHolder;
class COPCProperty;
class LeafDeletionListener;

// Access rights of a leaf (the values of OPC_READABLE and OPC_WRITEABLE).
constexpr DWORD LEAF_ACCESS_READABLE = 0x01;
constexpr DWORD LEAF_ACCESS_WRITABLE = 0x02;

// Which item tables a row came from: the Template2 item tables take ForceReadOnly as the array
// switch, the other four as the read-only switch.
enum class DataItemTable : BYTE { Standard, Template2 };

// The configuration loader sets a data item up by calling, in this order (one call per step of
// the data item set-up; it parses the row and finds the parent itself):
//   1  SetName, SetNodeNumber
//   2  SetAccessRightsFromObjectKind(ObjectKind, ReadOnly)
//   3  ApplyForceReadOnly(table, ForceReadOnly, IsArray)
//   4  SetArrayBounds(ArrayLowerBound, ArrayLength), SetUseConversion(UseConversion)
//   5  SetConversion(conversion ConversionId, or null)
//   6  SetItemFlag(ItemFlag)
//   7  SetSimulation(signal holder SignalId, or null)
//   8  SetPlcAddress(ObjectKind, ObjectAddress, ReadOnly, AddressByte1, AddressByte2, TextLength)
//   9  SetDataTypeCode(DataType)                 -- its failure is ignored by the loader
//  10  SetInitialValue(HasInitialValue, InitialValue)  -- also step 11; failure ignored
//  12  SetAlarmSource(AlarmSource), SetItemText(ItemText)
//  13  SetDigitalAlarm(definition or null), SetLimitAlarm(definition or null)
// then AddLeaf on the parent. A row that updates an existing item makes the same calls again.
//
// Locking: every member is guarded by the tree lock (COPCMemoryNode::TreeLock); a leaf has no
// lock of its own, which keeps it small (the tree holds one leaf per configured item).
class COPCMemoryLeaf : public COPCMemoryNode, private CountedInstance<COPCMemoryLeaf> {
  public:
    explicit COPCMemoryLeaf(std::u16string_view name);
    static HRESULT Create(std::u16string_view name, ComPtr<COPCMemoryLeaf>& out);

    // --- set-up steps (see above) ---
    // Kinds 0, 5, 8, 11, 14, 17: read and write; 1-4, 6, 7, 9, 10, 12, 13, 15, 16: read, and write
    // unless readOnly; any other kind: no access.
    void SetAccessRightsFromObjectKind(LONG objectKind, bool readOnly);
    // Stores forceReadOnly. Standard tables: 1 makes the item read-only, isArray is the array
    // flag. Template2 tables: rights unchanged, the array flag is isArray when forceReadOnly is 1,
    // else false.
    void ApplyForceReadOnly(DataItemTable table, WORD forceReadOnly, bool isArray);
    void SetArrayBounds(LONG lowerBound, LONG length);
    void SetUseConversion(bool use);
    void SetConversion(COPCConversion* conversion);
    void SetItemFlag(bool set);
    void SetSimulation(COPCSignalHolder* holder);
    void SetPlcAddress(LONG objectKind, LONG objectAddress, bool readOnly, BYTE addressByte1,
                       BYTE addressByte2, WORD textLength);
    // DataType 1 VT_BOOL, 3 VT_I2, 4 VT_I4, 7 VT_UI2, 8 VT_UI4, 10 VT_R4, 16 VT_BSTR, with
    // VT_ARRAY when the item is an array: the device data type; the canonical type is the same,
    // or the conversion's type (VT_R8, an array of it for arrays) when UseConversion is set and a
    // conversion is attached. Then the object count. E_FAIL for another code (no type is set),
    // and E_FAIL after both types are set when kind and type give no objects per value.
    HRESULT SetDataTypeCode(LONG dataType);
    // Stores the flag; with it set, builds the held value from text (a bracketed list for an
    // array type, see below) and changes it to the canonical type, and makes the item readable
    // and writable whatever the earlier steps said. Returns the failure of building or changing
    // the value (the text is then held unchanged); S_OK without the flag.
    //   A list "[a;b;c]": 1 + the number of ';' after the "[" elements, at most ArrayLength,
    //   made as texts in an array with lower bound ArrayLowerBound; the last element ends at
    //   the last "]". DISP_E_BADVARTYPE when the array cannot be made.
    HRESULT SetInitialValue(bool hasInitialValue, std::u16string_view text);
    // Sets or clears the alarm-source mark 0x10.
    void SetAlarmSource(bool alarmSource);
    // E_OUTOFMEMORY when the text or reference cannot be kept.
    HRESULT SetItemText(std::u16string_view text);
    // Opaque counted references to the alarm definitions (null detaches).
    HRESULT SetDigitalAlarm(IUnknown* definition);
    HRESULT SetLimitAlarm(IUnknown* definition);

    // --- other setters ---
    // Sets or clears the background-polling mark 0x04.
    void SetBackgroundPoll(bool poll);
    // For leaves the server builds itself (the counters): types and rights directly.
    void SetDataTypes(VARTYPE canonicalType, VARTYPE deviceType);
    void SetAccessRights(DWORD rights);
    // Replaces the value an item with an initial value holds (client writes to such an item).
    HRESULT SetHeldValue(const VARIANT* value);

    // --- what the rest of the engine asks ---
    VARTYPE GetCanonicalDataType() const;
    VARTYPE GetDeviceDataType() const;
    DWORD GetAccessRights() const;
    bool IsArray() const;
    LONG GetArrayLowerBound() const;
    LONG GetArrayLength() const;
    bool GetUseConversion() const;
    ComPtr<COPCConversion> GetConversion() const;
    ComPtr<COPCSignalHolder> GetSimulation() const;
    bool GetItemFlag() const;
    bool IsInheritedFlagSet() const override;
    LONG GetObjectKind() const;
    LONG GetObjectAddress() const;
    bool GetReadOnly() const;
    BYTE GetAddressByte1() const;
    BYTE GetAddressByte2() const;
    WORD GetTextLength() const;
    WORD GetForceReadOnly() const;
    // Controller objects one item spans (objects per value x ArrayLength for arrays, in 16 bits).
    WORD GetObjectCount() const;
    WORD GetObjectsPerValue() const;
    bool HasInitialValue() const;
    // A copy of the held value into value (cleared first); VT_EMPTY without an initial value.
    HRESULT GetHeldValue(VARIANT* value) const;
    bool IsAlarmSource() const;
    std::u16string GetItemText() const;
    ComPtr<IUnknown> GetDigitalAlarm() const;
    ComPtr<IUnknown> GetLimitAlarm() const;

    // Item properties, one per identifier: adding one with an identifier already present
    // replaces it. FindProperty: S_OK, or S_FALSE when the leaf has no such property.
    HRESULT AddProperty(COPCProperty* property);
    HRESULT FindProperty(DWORD id, ComPtr<COPCProperty>& out) const;
    HRESULT GetProperties(std::vector<ComPtr<COPCProperty>>& out) const;

    // Told (under the tree lock) when this leaf is deleted; the tag of the leaf registers here
    // and removes itself before it goes away.
    HRESULT AddDeletionListener(LeafDeletionListener* listener);
    void RemoveDeletionListener(LeafDeletionListener* listener);

    // 0x80000002 plus the marks; 0xC0000001 plus the marks once deleted.
    DWORD GetNodeFlags() override;
    HRESULT DeleteNode(bool recursive, bool markSelf) override;

  protected:
    ~COPCMemoryLeaf() override;

  private:
    // Data few items have, kept out of line so that the common leaf stays small.
    struct Extras;
    Extras& EnsureExtras();
    VARTYPE TypeWithArray(VARTYPE scalar) const noexcept;

    ComPtr<COPCConversion> m_conversion;
    ComPtr<COPCSignalHolder> m_simulation;
    std::unique_ptr<Extras> m_extras;
    // The first deletion listener (a leaf has one tag), so a polled leaf needs no Extras block.
    LeafDeletionListener* m_listener = nullptr;
    LONG m_arrayLowerBound = 0;
    LONG m_arrayLength = 0;
    LONG m_objectKind = 0;
    LONG m_objectAddress = 0;
    VARTYPE m_canonicalType = VT_EMPTY;
    VARTYPE m_deviceType = VT_EMPTY;
    WORD m_textLength = 0;
    WORD m_forceReadOnly = 0;
    WORD m_objectCount = 0;
    WORD m_objectsPerValue = 0;
    BYTE m_accessRights = 0;
    BYTE m_addressByte1 = 0;
    BYTE m_addressByte2 = 0;
    bool m_readOnly = false;
    bool m_isArray = false;
    bool m_useConversion = false;
    bool m_itemFlag = false;
    bool m_hasInitialValue = false;
};
