// COPCDataAccessComponent: the data-access component as the OPC DA binding runs it: the
// internal server object of each server start and background polling.
#pragma once

#include <memory>

#include "common/locks.h"
#include "engine/tags/BackgroundPoller.h"
#include "host/DataAccessComponent.h"
#include "opcda/COPCInternalServerObject.h"

// Each server start hands the component its database: it then makes the start's internal
// server object, and releases it when the stop takes the database back. Start (the first DA
// client) begins background polling as BackgroundPoll, BackgroundPollRate and
// BackgroundPollDelay say, through the internal server object's groups; Stop (the last DA
// client gone) cancels a poll that has not run and drops its groups.
//
// Lock: m_bindingLock guards the internal server object and the poller. It is never held while
// the poller stops (its run creates groups, which read the component's rates under m_lock).
class COPCDataAccessComponent : public DataAccessComponent {
  public:
    using DataAccessComponent::DataAccessComponent;

    // The component behind the host's interface; null for another kind of component.
    static COPCDataAccessComponent* From(IServerComponent* component);

    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT AttachDatabase(IConfigurationDatabase* database) override;

    // The internal server object of the running start (for the server's own components);
    // E_FAIL between starts.
    HRESULT GetInternalServer(ComPtr<COPCInternalServerObject>& server);

  private:
    HRESULT StartBackgroundPolling();
    void StopBackgroundPolling();

    CriticalSection m_bindingLock;
    ComPtr<COPCInternalServerObject> m_internalServer;
    // The poller opens its groups on m_pollingServer, which it keeps alive.
    ComPtr<COPCInternalServerObject> m_pollingServer;
    std::unique_ptr<BackgroundPoller> m_poller;
};
