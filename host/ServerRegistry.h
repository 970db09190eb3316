// The process's server instances by number (only instance 0 exists) and their components.
#pragma once

#include <map>

#include "common/locks.h"
#include "host/ServerModule.h"

// Lock: m_lock guards the instance map and the pre-started component. An acquisition holds it
// while a new instance starts (and loads its configuration), so concurrent first clients wait
// and share the one instance.
class ServerRegistry {
  public:
    static ServerRegistry& Instance();

    // S_OK when this call started the instance, S_FALSE when it was running; E_FAIL for any
    // instance number but 0.
    HRESULT AcquireComponent(DWORD instance, DWORD kind, ServerModule** module,
                             IServerComponent** component);
    // Releases what AcquireComponent gave; drops the instance when this release stopped it.
    HRESULT ReleaseComponent(DWORD instance, ServerModule* module, DWORD kind,
                             IServerComponent* component);
    // Added references; E_FAIL when the instance does not exist.
    HRESULT GetModule(DWORD instance, ServerModule** module);
    HRESULT GetComponent(DWORD instance, DWORD kind, IServerComponent** component);

    // With preStart, acquires the data-access component of instance 0 and holds it until the
    // end hook; the program passes false.
    HRESULT StartHook(bool preStart);
    void EndHook();

  private:
    ServerRegistry() = default;

    CriticalSection m_lock;
    std::map<DWORD, ComPtr<ServerModule>> m_instances;
    ComPtr<ServerModule> m_preStartedModule;
    ComPtr<IServerComponent> m_preStartedComponent;
    bool m_preStarted = false;
};
