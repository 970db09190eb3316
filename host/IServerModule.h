// The interface of a server instance: identity, settings, state, counters and worker pools.
#pragma once

#include "host/IServerComponent.h"
#include "host/IServerScanner.h"

inline constexpr IID IID_IServerModule = com::GuidOf("CA2C04C5-1FF6-401A-A6F8-4FFDC2CA0714");

class TaskScheduler;

enum : DWORD {
    kServerStateRunning = 1,
    kServerStateStopped = 2,
    kServerStateCreated = 3,
};

// The three worker pools of a running instance.
enum : DWORD {
    kGeneralPool = 0,
    kDataAccessPool = 1,
    kAlarmEventPool = 2,
};

// Every accessor answers through its out parameter and S_OK (E_POINTER for a null one); texts
// are allocated with CoTaskMemAlloc and freed by the caller (E_OUTOFMEMORY when that fails).
struct IServerModule : IUnknown {
    static constexpr const IID& iid = IID_IServerModule;
    using Base = IUnknown;

    // Identity.
    virtual HRESULT GetVendorName(LPWSTR* text) = 0;
    virtual HRESULT GetProductName(LPWSTR* text) = 0;  // the display name
    virtual HRESULT GetProductShortName(LPWSTR* text) = 0;
    virtual HRESULT GetVendorInfo(LPWSTR* text) = 0;
    virtual HRESULT GetServerVersion(WORD* major, WORD* minor, WORD* build) = 0;

    // Settings, as read at the last start (defaults before it).
    virtual HRESULT GetAlwaysForceUpdate(DWORD* value) = 0;
    virtual HRESULT GetAlwaysUpdateTimestamp(DWORD* value) = 0;
    virtual HRESULT GetShowPropertyNodes(DWORD* value) = 0;
    virtual HRESULT GetDefaultAlarmMessageFormat(LPWSTR* text) = 0;
    virtual HRESULT GetDormantTime(DWORD* value) = 0;
    virtual HRESULT GetDormantCollectionRate(DWORD* value) = 0;
    virtual HRESULT GetScannerStopDelay(DWORD* value) = 0;
    virtual HRESULT GetMaxTags(DWORD* value) = 0;
    virtual HRESULT GetScanRate(DWORD* value) = 0;
    virtual HRESULT GetBackgroundMinIdle(DWORD* value) = 0;
    virtual HRESULT GetBackgroundPoll(DWORD* value) = 0;
    virtual HRESULT GetBackgroundPollRate(DWORD* value) = 0;
    virtual HRESULT GetBackgroundPollDelay(DWORD* value) = 0;
    virtual HRESULT GetNamesCaseSensitive(DWORD* value) = 0;  // the process-wide flag
    virtual HRESULT GetConversionStrictness(DWORD* value) = 0;
    virtual HRESULT GetComponentNumThreads(DWORD* value) = 0;
    virtual HRESULT GetDAComponentNumThreads(DWORD* value) = 0;
    virtual HRESULT GetAEComponentNumThreads(DWORD* value) = 0;
    virtual HRESULT GetChannelMaxTags(DWORD* value) = 0;
    virtual HRESULT GetSubscriptionUpdateMethod(DWORD* value) = 0;
    virtual HRESULT GetWriteAutoUpdateCache(DWORD* value) = 0;
    virtual HRESULT GetTrackingWrites(DWORD* value) = 0;
    virtual HRESULT GetCreateCounters(DWORD* value) = 0;
    virtual HRESULT GetShowCounters(DWORD* value) = 0;
    virtual HRESULT GetInitialUpdateDelay(DWORD* value) = 0;
    // The fixed values: 1000, and 0.7, the load that the status bandwidth calls 100.
    virtual HRESULT GetFixedNumber(DWORD* value) = 0;
    virtual HRESULT GetFixedRatio(double* value) = 0;
    // "FileName", or "Quorlin.mdb" beside the executable.
    virtual HRESULT GetConfigurationFilePath(LPWSTR* text) = 0;

    // State: 3 created, 1 running, 2 stopped; 2 for good once any out-of-memory result was met.
    virtual HRESULT GetServerState(DWORD* state) = 0;
    virtual HRESULT GetStartTime(FILETIME* time) = 0;
    // The load of the data-access pool as the status reports it: 100 means the fixed ratio
    // (0.7); 0xFFFFFFFF while fewer than 20 of its task runs have been seen.
    virtual HRESULT GetBandwidth(DWORD* value) = 0;

    // Diagnostic counters.
    virtual HRESULT IncrementCounter(DWORD id) = 0;
    virtual HRESULT AddToCounter(DWORD id, DWORD delta) = 0;
    virtual HRESULT GetCounter(DWORD id, DWORD* value) = 0;
    virtual HRESULT ClearAllCounters() = 0;
    virtual HRESULT ClearCounters(DWORD first, DWORD count) = 0;
    virtual HRESULT GetCountersClearedTime(DATE* when) = 0;

    // The pool's scheduler (kGeneralPool, kDataAccessPool, kAlarmEventPool); owned by the
    // module and valid while the caller holds the module; it runs tasks while the instance runs.
    virtual HRESULT GetScheduler(DWORD pool, TaskScheduler** scheduler) = 0;
    // Added references; E_FAIL when there is none.
    virtual HRESULT GetConfigurationDatabase(IConfigurationDatabase** database) = 0;
    virtual HRESULT GetScanner(IServerScanner** scanner) = 0;
    virtual HRESULT GetComponent(DWORD kind, IServerComponent** component) = 0;

  protected:
    ~IServerModule() = default;
};
