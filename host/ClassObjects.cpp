// The class table.
#include "host/ClassObjects.h"

#include "host/IServerComponent.h"
#include "host/ServerManager.h"
#include "host/server_extensions.h"
#include "host/server_guids.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/class_objects.h"

// Ties each class ID to a factory and publishes it through COM. The constructor fixes the table
// order; RegisterAll fills in factories and cookies by the same indexes, so the two must change
// together. RevokeAll, which the destructor also runs, undoes both.
ClassObjects::ClassObjects() {
    m_entries[0].clsid = &CLSID_QuorvexDA;
    m_entries[1].clsid = &CLSID_QuorvexAE;
    m_entries[2].clsid = &CLSID_QuorvexManager;
}

ClassObjects::~ClassObjects() {
    RevokeAll();
}

HRESULT ClassObjects::RegisterAll() {
    ComPtr<ClassFactory> da, ae;
    ComPtr<SingletonClassFactory> manager;
    // A factory that cannot be made leaves its class unregistered, like a failed registration.
    if (SUCCEEDED(CreateComObject(da, host::CurrentServerObjectCreator(kDataAccessComponent))))
        m_entries[0].factory = da;
    if (SUCCEEDED(CreateComObject(ae, host::CurrentServerObjectCreator(kAlarmEventComponent))))
        m_entries[1].factory = ae;
    if (SUCCEEDED(CreateComObject(manager, CreatorOf<ServerManager>())))
        m_entries[2].factory = manager;
    bool any = false;
    m_firstFailure = S_OK;
    for (Entry& entry : m_entries) {
        const HRESULT hr =
            entry.factory
                ? CoRegisterClassObject(*entry.clsid, entry.factory.Get(), CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &entry.cookie)
                : E_OUTOFMEMORY;
        entry.registered = SUCCEEDED(hr);
        if (FAILED(hr) && SUCCEEDED(m_firstFailure)) m_firstFailure = hr;
        any = any || entry.registered;
    }
    return any ? S_OK : S_FALSE;
}

HRESULT ClassObjects::RevokeAll() {
    HRESULT first = S_OK;
    for (Entry& entry : m_entries) {
        if (entry.registered) {
            // A failure is remembered but does not end the loop, so the later entries are still
            // revoked.
            const HRESULT hr = CoRevokeClassObject(entry.cookie);
            if (SUCCEEDED(first) && FAILED(hr)) first = hr;
            // Cleared even after a failure, so a second call does not use the old cookie again.
            entry.registered = false;
        }
        entry.factory.Reset();
    }
    return first;
}
