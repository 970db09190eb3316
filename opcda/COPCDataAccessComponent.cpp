// COPCDataAccessComponent: the internal server object per start and background polling.
#include "opcda/COPCDataAccessComponent.h"

#include <utility>

#include "common/out_of_memory.h"
#include "engine/tags/COPCScanner.h"
#include "host/ServerModule.h"

// Ties an internal server object and an optional background poller to the life of the base
// component. AttachDatabase makes or drops the server object, Start builds a poller on it if
// polling is configured, and Stop takes the poller down before the base stops. A database must
// therefore be attached before Start for polling to begin. AttachDatabase and
// StopBackgroundPolling move the old objects out under the binding lock and let them go after it
// is released.
COPCDataAccessComponent* COPCDataAccessComponent::From(IServerComponent* component) {
    return dynamic_cast<COPCDataAccessComponent*>(component);
}

HRESULT COPCDataAccessComponent::Start() {
    HRESULT hr = DataAccessComponent::Start();
    if (FAILED(hr)) return hr;
    hr = StartBackgroundPolling();
    // Undoes the base start, so that a failed Start does not leave the base running; the caller
    // gets the polling error.
    if (FAILED(hr)) DataAccessComponent::Stop();
    return hr;
}

HRESULT COPCDataAccessComponent::Stop() {
    StopBackgroundPolling();
    return DataAccessComponent::Stop();
}

HRESULT COPCDataAccessComponent::AttachDatabase(IConfigurationDatabase* database) {
    HRESULT hr = DataAccessComponent::AttachDatabase(database);
    if (FAILED(hr)) return hr;
    ComPtr<COPCInternalServerObject> made;
    // A null database means detach: made stays empty and the exchange below clears the member.
    if (database) {
        hr = COPCInternalServerObject::Create(Module(), this, made);
        if (FAILED(hr)) return NoteIfOutOfMemory(hr);
    }
    ComPtr<COPCInternalServerObject> previous;
    {
        CWriteLock guard(m_bindingLock);
        previous = std::exchange(m_internalServer, std::move(made));
    }
    // Outside the lock: the old start's groups are detached as it goes.
    previous.Reset();
    return S_OK;
}

HRESULT COPCDataAccessComponent::GetInternalServer(ComPtr<COPCInternalServerObject>& server) {
    CReadLock guard(m_bindingLock);
    // The caller gets its own reference, taken under the lock, so a later swap cannot destroy the
    // object while it is in use.
    server = m_internalServer;
    return server ? S_OK : E_FAIL;
}

HRESULT COPCDataAccessComponent::StartBackgroundPolling() {
    const DWORD poll = BackgroundPoll();
    if (poll == 0) return S_OK;
    ComPtr<COPCInternalServerObject> server;
    if (FAILED(GetInternalServer(server))) return S_OK;  // no configuration: nothing to poll
    COPCScanner* scanner = server->GetScanner();
    ComPtr<COPCAddressSpace> space = scanner ? scanner->GetAddressSpace() : nullptr;
    if (!space) return S_OK;
    TaskScheduler* pool = nullptr;
    HRESULT hr = Module()->GetScheduler(kGeneralPool, &pool);
    if (FAILED(hr)) return hr;
    return GuardOutOfMemory([&]() -> HRESULT {
        auto poller = std::make_unique<BackgroundPoller>(server.Get(), std::move(space));
        const HRESULT started =
            poller->Start(pool, poll, BackgroundPollRate(), BackgroundPollDelay());
        // The poller is not yet in the members, so on failure the local pointer destroys it and
        // they stay unchanged.
        if (FAILED(started)) return started;
        CWriteLock guard(m_bindingLock);
        m_pollingServer = std::move(server);
        m_poller = std::move(poller);
        return S_OK;
    });
}

void COPCDataAccessComponent::StopBackgroundPolling() {
    std::unique_ptr<BackgroundPoller> poller;
    // Locals are destroyed in reverse order, which would release the server before the poller;
    // hence the explicit reset below.
    ComPtr<COPCInternalServerObject> server;
    {
        CWriteLock guard(m_bindingLock);
        poller = std::move(m_poller);
        server = std::move(m_pollingServer);
    }
    // The poller waits for a run under way and drops its groups; then its server may go.
    poller.reset();
}
