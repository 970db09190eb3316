// The data-access component (kind 1) of a server instance: the update-rate limits of its groups.
#pragma once

#include "common/locks.h"
#include "host/IServerComponent.h"
#include "platform/com/ComObject.h"

class ServerModule;

// Reads "MinUpdateRate" and "DefaultUpdateRate" from the product key and the background-poll
// settings from its module each time it starts. Lock: m_lock guards every field after
// construction (the OPC DA binding reads them from client threads); when both are held, the
// module lock comes first.
class DataAccessComponent : public ComObject<DataAccessComponent, IServerComponent> {
  public:
    static constexpr DWORD kDefaultMinUpdateRate = 2;
    static constexpr DWORD kDefaultDefaultUpdateRate = 50;

    explicit DataAccessComponent(ServerModule* module) : m_module(module) {}

    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT AttachDatabase(IConfigurationDatabase* database) override;

    ServerModule* Module() const { return m_module; }
    DWORD MinUpdateRate();
    DWORD DefaultUpdateRate();
    DWORD BackgroundPoll();
    DWORD BackgroundPollRate();
    DWORD BackgroundPollDelay();
    bool IsStarted();
    ComPtr<IConfigurationDatabase> Database();

  protected:
    CriticalSection m_lock;

  private:
    ServerModule* const m_module;  // not counted: the module owns this component
    DWORD m_minUpdateRate = kDefaultMinUpdateRate;
    DWORD m_defaultUpdateRate = kDefaultDefaultUpdateRate;
    DWORD m_backgroundPoll = 0;
    DWORD m_backgroundPollRate = 500;
    DWORD m_backgroundPollDelay = 1000;
    bool m_started = false;
    ComPtr<IConfigurationDatabase> m_database;
};
