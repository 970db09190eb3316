// NamedDefinition: identifier and name under the definition's lock.
#include "engine/values/NamedDefinition.h"

#include <new>

// Stores the identifier and name, each call locking for itself; GetName returns a copy made under
// the lock, so a later SetName cannot change what a caller already holds.
void NamedDefinition::SetID(LONG id) {
    CWriteLock lock(m_lock);
    m_id = id;
}

LONG NamedDefinition::GetID() const {
    CReadLock lock(m_lock);
    return m_id;
}

HRESULT NamedDefinition::SetName(std::u16string_view name) {
    CWriteLock lock(m_lock);
    try {
        m_name.assign(name);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

std::u16string NamedDefinition::GetName() const {
    CReadLock lock(m_lock);
    return m_name;
}
