// What the server instance needs of the tag engine's scanner; the engine folder builds it.
#pragma once

#include "host/IConfigurationDatabase.h"

inline constexpr IID IID_IServerScanner = com::GuidOf("FA790516-BAFF-4AB5-9832-27437C9DD8CE");

struct IServerModule;

// Made once per server instance by the factory registered with SetServerScannerFactory.
struct IServerScanner : IUnknown {
    static constexpr const IID& iid = IID_IServerScanner;
    using Base = IUnknown;

    // The database of this start (before the components get it).
    virtual HRESULT AttachDatabase(IConfigurationDatabase* database) = 0;
    // Attaches the scanner to its module and starts it; the last step of a server start.
    virtual HRESULT Start(IServerModule* module) = 0;
    // Shuts the scanner down and detaches it from its module and database; the first step of a
    // server stop.
    virtual HRESULT Shutdown() = 0;

  protected:
    ~IServerScanner() = default;
};
