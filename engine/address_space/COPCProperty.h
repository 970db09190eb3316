// COPCProperty: one item property of a leaf (identifier, description, type, rights, value).
#pragma once

#include <string>
#include <string_view>

#include "common/instance_counter.h"
#include "engine/RefCounted.h"
#include "platform/oleaut/CVariant.h"

// Locking: the value is guarded by the tree lock (COPCMemoryNode::TreeLock), like the leaf that
// holds the property; identifier, description, type and rights are fixed when it is made.
class COPCProperty : public RefCounted, private CountedInstance<COPCProperty> {
  public:
    COPCProperty(DWORD id, std::u16string_view description, VARTYPE dataType, DWORD accessRights);
    static HRESULT Create(DWORD id, std::u16string_view description, VARTYPE dataType,
                          DWORD accessRights, ComPtr<COPCProperty>& out);

    DWORD GetId() const noexcept { return m_id; }
    const std::u16string& GetDescription() const noexcept { return m_description; }
    VARTYPE GetDataType() const noexcept { return m_dataType; }
    // Bit 0 readable, bit 1 writable.
    DWORD GetAccessRights() const noexcept { return m_accessRights; }

    // Copies the value into value (cleared first).
    HRESULT GetValue(VARIANT* value) const;
    HRESULT SetValue(const VARIANT* value);

  protected:
    ~COPCProperty() override = default;

  private:
    const DWORD m_id;
    const std::u16string m_description;
    const VARTYPE m_dataType;
    const DWORD m_accessRights;
    CVariant m_value;
};
