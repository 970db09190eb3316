// NamedDefinition: the identifier and display name that every definition row carries.
#pragma once

#include <string>
#include <string_view>

#include "common/locks.h"
#include "engine/RefCounted.h"

// Base of the shared definition objects (conversions, simulation signals) that data items refer
// to by identifier. Locking: m_lock guards the identifier, the name and the derived class's
// settings.
class NamedDefinition : public RefCounted {
  public:
    void SetID(LONG id);
    LONG GetID() const;
    // E_OUTOFMEMORY when the name cannot be kept.
    HRESULT SetName(std::u16string_view name);
    std::u16string GetName() const;

  protected:
    ~NamedDefinition() override = default;
    mutable CriticalSection m_lock;

  private:
    LONG m_id = 0;
    std::u16string m_name;
};
