// The administration object's dual interface: the server instance and the two held flags.
#pragma once

#include "platform/com/IDispatch.h"

inline constexpr IID IID_IServerManager = com::GuidOf("72054EE5-8337-444B-8F68-4AE5A9E4DF8C");

// The server's own interfaces, declared by the host; only this process sees them complete.
struct IServerModule;
struct IServerComponent;

// Slots after the four IDispatch slots, in this order.
struct IServerManager : IDispatch {
    static constexpr const IID& iid = IID_IServerManager;
    using Base = IDispatch;

    // Instance 0, add-referenced; E_FAIL when none exists.
    virtual HRESULT GetServer(IServerModule** server) = 0;
    virtual HRESULT get_DataAccessHeld(LONG* held) = 0;
    // Non-zero acquires the data-access component of instance 0 and keeps it (and so the
    // instance and the process) until put back to 0; the same value again does nothing.
    virtual HRESULT put_DataAccessHeld(LONG held) = 0;
    virtual HRESULT get_AlarmEventHeld(LONG* held) = 0;
    virtual HRESULT put_AlarmEventHeld(LONG held) = 0;
    // The component of instance 0; E_FAIL when no instance exists.
    virtual HRESULT GetDataAccess(IServerComponent** component) = 0;
    virtual HRESULT GetAlarmEvent(IServerComponent** component) = 0;

  protected:
    ~IServerManager() = default;
};
