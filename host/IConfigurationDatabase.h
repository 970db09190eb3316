// What the server instance needs of the configuration database; the configuration folder builds it.
#pragma once

#include "platform/com/IUnknown.h"

inline constexpr IID IID_IConfigurationDatabase =
    com::GuidOf("751B2DB2-D403-4F19-96CB-47FFE89CE0EC");

// Made at each server start by the factory registered with SetConfigurationDatabaseFactory.
// It also answers IPersistFile: the start loads the configuration file with Load(path, 0).
struct IConfigurationDatabase : IUnknown {
    static constexpr const IID& iid = IID_IConfigurationDatabase;
    using Base = IUnknown;

    // The "CreateCounters" and "ShowCounters" settings, given before loading.
    virtual HRESULT SetCounterSettings(DWORD createCounters, DWORD showCounters) = 0;

  protected:
    ~IConfigurationDatabase() = default;
};
