// The server registry.
#include "host/ServerRegistry.h"

#include "host/ExeModule.h"

// Keeps the server instances in a map from number to module and hands out counted references to
// them. Acquiring creates instance 0 when it is absent and brings a component into use; releasing
// takes the component out of use and removes the entry once the module reports that the server
// stopped. Both hold m_lock for the whole change, so lookups do not meet an instance that is half
// started. A successful acquire is paired with one release that gets the same pointers, and the
// hooks use that same pair.
ServerRegistry& ServerRegistry::Instance() {
    // Instances hold ExeModule locks: the module must outlive the registry at process exit.
    ExeModule::Instance();
    static ServerRegistry registry;
    return registry;
}

HRESULT ServerRegistry::AcquireComponent(DWORD instance, DWORD kind, ServerModule** module,
                                         IServerComponent** component) {
    if (!module || !component) return E_POINTER;
    *module = nullptr;
    *component = nullptr;
    CWriteLock guard(m_lock);
    ComPtr<ServerModule> found;
    bool entered = false;
    if (auto it = m_instances.find(instance); it != m_instances.end()) {
        found = it->second;
    } else {
        if (instance != 0) return E_FAIL;
        HRESULT hr = ServerModule::Create(found);
        if (FAILED(hr)) return hr;
        try {
            m_instances.emplace(instance, found);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        entered = true;
    }
    HRESULT hr = found->AcquireComponent(kind, component);
    if (FAILED(hr)) {
        // Only an instance created by this very call is taken out again; one that was already in
        // the map stays.
        if (entered) m_instances.erase(instance);
        return hr;
    }
    *module = found.Detach();
    return entered ? S_OK : S_FALSE;
}

HRESULT ServerRegistry::ReleaseComponent(DWORD instance, ServerModule* module, DWORD kind,
                                         IServerComponent* component) {
    if (!module) return E_POINTER;
    CWriteLock guard(m_lock);
    const HRESULT hr = module->ReleaseComponent(kind);
    // Both references of the caller are given up even when the module reported a failure.
    if (component) component->Release();
    if (hr == S_OK) {
        auto it = m_instances.find(instance);
        // The caller's reference, released last, keeps the module alive while the map drops its
        // own.
        if (it != m_instances.end() && it->second.Get() == module) m_instances.erase(it);
    }
    module->Release();
    return hr;
}

HRESULT ServerRegistry::GetModule(DWORD instance, ServerModule** module) {
    if (!module) return E_POINTER;
    *module = nullptr;
    CReadLock guard(m_lock);
    auto it = m_instances.find(instance);
    if (it == m_instances.end()) return E_FAIL;
    // The reference is added under the lock, before a concurrent release can drop the instance.
    return it->second.CopyTo(module);
}

HRESULT ServerRegistry::GetComponent(DWORD instance, DWORD kind, IServerComponent** component) {
    if (!component) return E_POINTER;
    *component = nullptr;
    CReadLock guard(m_lock);
    auto it = m_instances.find(instance);
    if (it == m_instances.end()) return E_FAIL;
    return it->second->GetComponent(kind, component);
}

HRESULT ServerRegistry::StartHook(bool preStart) {
    if (!preStart) return S_OK;
    ServerModule* module = nullptr;
    IServerComponent* component = nullptr;
    const HRESULT hr = AcquireComponent(0, kDataAccessComponent, &module, &component);
    if (FAILED(hr)) return hr;
    CWriteLock guard(m_lock);
    m_preStartedModule.Attach(module);
    m_preStartedComponent.Attach(component);
    m_preStarted = true;
    return S_OK;
}

void ServerRegistry::EndHook() {
    ComPtr<ServerModule> module;
    ComPtr<IServerComponent> component;
    {
        CWriteLock guard(m_lock);
        if (!m_preStarted) return;
        m_preStarted = false;
        module = std::move(m_preStartedModule);
        component = std::move(m_preStartedComponent);
    }
    // ReleaseComponent takes the lock itself and consumes both references, hence the detached
    // pointers.
    ReleaseComponent(0, module.Detach(), kDataAccessComponent, component.Detach());
}
