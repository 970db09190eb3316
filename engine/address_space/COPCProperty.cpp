// COPCProperty: an item property and its value.
#include "engine/address_space/COPCProperty.h"

#include "engine/address_space/COPCMemoryNode.h"

// Keeps four fixed attributes and one changeable value; readers and writers meet only at that
// value, under the process-wide tree lock rather than a lock per property.
COPCProperty::COPCProperty(DWORD id, std::u16string_view description, VARTYPE dataType,
                           DWORD accessRights)
    : m_id(id), m_description(description), m_dataType(dataType), m_accessRights(accessRights) {}

HRESULT COPCProperty::Create(DWORD id, std::u16string_view description, VARTYPE dataType,
                             DWORD accessRights, ComPtr<COPCProperty>& out) {
    return CreateRefCounted(out, id, description, dataType, accessRights);
}

HRESULT COPCProperty::GetValue(VARIANT* value) const {
    if (!value) return E_INVALIDARG;
    CReadLock lock(COPCMemoryNode::TreeLock());
    // The target must already be an initialised VARIANT, since the copy clears its old contents
    // first.
    return VariantCopy(value, &m_value);
}

HRESULT COPCProperty::SetValue(const VARIANT* value) {
    if (!value) return E_INVALIDARG;
    CWriteLock lock(COPCMemoryNode::TreeLock());
    return m_value.CopyFrom(value);
}
