// What both components of a server instance share: their module, started flag and database.
#pragma once

#include "common/locks.h"
#include "host/IServerComponent.h"
#include "platform/com/ComObject.h"

class ServerModule;

// Lock: m_lock guards the started flag, the database and whatever a derived component keeps
// (the OPC bindings read them from client threads); when both are held, the module lock comes
// first.
template <class Derived>
class ServerComponentBase : public ComObject<Derived, IServerComponent> {
  public:
    explicit ServerComponentBase(ServerModule* module) : m_module(module) {}

    HRESULT Start() override {
        CWriteLock guard(m_lock);
        m_started = true;
        return S_OK;
    }
    HRESULT Stop() override {
        CWriteLock guard(m_lock);
        m_started = false;
        return S_OK;
    }
    HRESULT AttachDatabase(IConfigurationDatabase* database) override {
        CWriteLock guard(m_lock);
        m_database = database;
        return S_OK;
    }

    ServerModule* Module() const { return m_module; }
    bool IsStarted() {
        CReadLock guard(m_lock);
        return m_started;
    }
    ComPtr<IConfigurationDatabase> Database() {
        CReadLock guard(m_lock);
        return m_database;
    }

  protected:
    CriticalSection m_lock;

  private:
    ServerModule* const m_module;  // not counted: the module owns its components
    bool m_started = false;
    ComPtr<IConfigurationDatabase> m_database;
};
