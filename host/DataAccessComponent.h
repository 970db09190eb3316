// The data-access component (kind 1) of a server instance: the update-rate limits of its groups.
#pragma once

#include "host/ServerComponentBase.h"

// Reads "MinUpdateRate" and "DefaultUpdateRate" from the product key and the background-poll
// settings from its module each time it starts; m_lock guards them.
class DataAccessComponent : public ServerComponentBase<DataAccessComponent> {
  public:
    static constexpr DWORD kDefaultMinUpdateRate = 2;
    static constexpr DWORD kDefaultDefaultUpdateRate = 50;

    using ServerComponentBase::ServerComponentBase;

    HRESULT Start() override;
    DWORD MinUpdateRate();
    DWORD DefaultUpdateRate();
    DWORD BackgroundPoll();
    DWORD BackgroundPollRate();
    DWORD BackgroundPollDelay();

  private:
    DWORD m_minUpdateRate = kDefaultMinUpdateRate;
    DWORD m_defaultUpdateRate = kDefaultDefaultUpdateRate;
    DWORD m_backgroundPoll = 0;
    DWORD m_backgroundPollRate = 500;
    DWORD m_backgroundPollDelay = 1000;
};
