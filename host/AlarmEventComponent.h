// The alarms-and-events component (kind 2) of a server instance.
#pragma once

#include "common/locks.h"
#include "host/IServerComponent.h"
#include "platform/com/ComObject.h"

class ServerModule;

// Holds its module and the database of the running start; the event server builds on it.
// Lock: m_lock guards the started flag and the database.
class AlarmEventComponent : public ComObject<AlarmEventComponent, IServerComponent> {
  public:
    explicit AlarmEventComponent(ServerModule* module) : m_module(module) {}

    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT AttachDatabase(IConfigurationDatabase* database) override;

    ServerModule* Module() const { return m_module; }
    bool IsStarted();
    ComPtr<IConfigurationDatabase> Database();

  protected:
    CriticalSection m_lock;

  private:
    ServerModule* const m_module;  // not counted: the module owns this component
    bool m_started = false;
    ComPtr<IConfigurationDatabase> m_database;
};
