// What the DA and AE server objects share: a hold on one component of server instance 0.
#pragma once

#include "host/ExeModule.h"
#include "host/ServerModule.h"
#include "host/ServerRegistry.h"

// Holds one use of the component of its kind for the object's life and one ExeModule lock.
// Acquire() is meant for FinalConstruct, so that a server start that fails fails the client's
// creation with its result. The references are set once by Acquire and released at destruction.
class ServerComponentUser {
  public:
    explicit ServerComponentUser(DWORD kind) : m_kind(kind) { ExeModule::Instance().Lock(); }
    ~ServerComponentUser() {
        if (m_module) ServerRegistry::Instance().ReleaseComponent(0, m_module, m_kind, m_component);
        ExeModule::Instance().Unlock();
    }
    ServerComponentUser(const ServerComponentUser&) = delete;
    ServerComponentUser& operator=(const ServerComponentUser&) = delete;

    HRESULT Acquire() {
        const HRESULT hr =
            ServerRegistry::Instance().AcquireComponent(0, m_kind, &m_module, &m_component);
        return FAILED(hr) ? hr : S_OK;
    }
    HRESULT GetModule(IServerModule** module) const {
        if (!module) return E_POINTER;
        *module = m_module;
        if (m_module) m_module->AddRef();
        return m_module ? S_OK : E_FAIL;
    }
    HRESULT GetComponent(IServerComponent** component) const {
        if (!component) return E_POINTER;
        *component = m_component;
        if (m_component) m_component->AddRef();
        return m_component ? S_OK : E_FAIL;
    }

  private:
    const DWORD m_kind;
    ServerModule* m_module = nullptr;
    IServerComponent* m_component = nullptr;
};
