// A component of a server instance: kind 1 data access, kind 2 alarms and events.
#pragma once

#include "host/IConfigurationDatabase.h"

inline constexpr IID IID_IServerComponent = com::GuidOf("C8C67A58-3746-43C9-BB5F-2F4B3EA7A3FB");

enum : DWORD {
    kDataAccessComponent = 1,
    kAlarmEventComponent = 2,
};

// Start and Stop are called under the module lock when the component's use count goes from 0
// to 1 and back; the database is handed over at each server start and taken back (null) at
// each stop.
struct IServerComponent : IUnknown {
    static constexpr const IID& iid = IID_IServerComponent;
    using Base = IUnknown;

    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT AttachDatabase(IConfigurationDatabase* database) = 0;

  protected:
    ~IServerComponent() = default;
};
