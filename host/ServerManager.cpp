// The administration object.
#include "host/ServerManager.h"

#include "host/ExeModule.h"
#include "host/ServerRegistry.h"

// Gives administration clients access to server instance 0 through the ServerRegistry and ties
// their references to the process lifetime. Writing a held flag acquires or releases one use of a
// component, which m_lock keeps in step with the stored module and component pointers. Destruction
// gives back uses that are still held. The read-only lookups go straight to the registry and leave
// the flags alone.
ULONG ServerManager::AddRef() {
    const ULONG count = ComObject::AddRef();
    ExeModule::Instance().Lock();
    return count;
}

ULONG ServerManager::Release() {
    // This call may destroy the object, so the lines after it use only the local count and the
    // ExeModule singleton, no members.
    const ULONG count = ComObject::Release();
    // Each reference but the last (the class factory's) holds a lock.
    if (count != 0) ExeModule::Instance().Unlock();
    return count;
}

ServerManager::~ServerManager() {
    // Both holds go through one loop; the pointers are read without m_lock because no other
    // reference remains at destruction.
    for (auto [hold, kind] : {std::pair{&m_dataAccess, kDataAccessComponent},
                              std::pair{&m_alarmEvent, kAlarmEventComponent}}) {
        if (hold->held)
            ServerRegistry::Instance().ReleaseComponent(0, hold->module, kind, hold->component);
    }
}

HRESULT ServerManager::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT ServerManager::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    // A null ppTInfo is tolerated; the answer is DISP_E_BADINDEX either way.
    if (ppTInfo) *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT ServerManager::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT ServerManager::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                              UINT*) {
    return E_NOTIMPL;
}

HRESULT ServerManager::GetServer(IServerModule** server) {
    if (!server) return E_POINTER;
    *server = nullptr;
    ServerModule* module = nullptr;
    const HRESULT hr = ServerRegistry::Instance().GetModule(0, &module);
    if (FAILED(hr)) return hr;
    *server = module;
    return S_OK;
}

HRESULT ServerManager::GetHeld(const Hold& hold, LONG* held) {
    if (!held) return E_POINTER;
    CReadLock guard(m_lock);
    *held = hold.held;
    return S_OK;
}

HRESULT ServerManager::PutHeld(Hold& hold, DWORD kind, LONG held) {
    // Every nonzero value becomes TRUE, so writing 5 and then -1 acquires one use, not two.
    const LONG wanted = held ? TRUE : FALSE;
    // The lock stays held across the registry call, so two clients setting the same flag together
    // cannot both acquire a use.
    CWriteLock guard(m_lock);
    if (wanted == hold.held) return S_OK;
    if (wanted) {
        const HRESULT hr =
            ServerRegistry::Instance().AcquireComponent(0, kind, &hold.module, &hold.component);
        // The flag is still FALSE here, so a later write of TRUE tries the start again.
        if (FAILED(hr)) return hr;
    } else {
        const HRESULT hr =
            ServerRegistry::Instance().ReleaseComponent(0, hold.module, kind, hold.component);
        hold.module = nullptr;
        hold.component = nullptr;
        if (FAILED(hr)) return hr;
    }
    hold.held = wanted;
    return S_OK;
}

HRESULT ServerManager::get_DataAccessHeld(LONG* held) {
    return GetHeld(m_dataAccess, held);
}
HRESULT ServerManager::put_DataAccessHeld(LONG held) {
    return PutHeld(m_dataAccess, kDataAccessComponent, held);
}
HRESULT ServerManager::get_AlarmEventHeld(LONG* held) {
    return GetHeld(m_alarmEvent, held);
}
HRESULT ServerManager::put_AlarmEventHeld(LONG held) {
    return PutHeld(m_alarmEvent, kAlarmEventComponent, held);
}

HRESULT ServerManager::GetInstanceComponent(DWORD kind, IServerComponent** component) {
    if (!component) return E_POINTER;
    *component = nullptr;
    ComPtr<IServerComponent> found;
    const HRESULT hr =
        ServerRegistry::Instance().GetComponent(0, kind, found.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    // The caller gets its own reference from QueryInterface; the one in found is dropped on
    // return.
    return found->QueryInterface(IID_IServerComponent, reinterpret_cast<void**>(component));
}

HRESULT ServerManager::GetDataAccess(IServerComponent** component) {
    return GetInstanceComponent(kDataAccessComponent, component);
}

HRESULT ServerManager::GetAlarmEvent(IServerComponent** component) {
    return GetInstanceComponent(kAlarmEventComponent, component);
}
