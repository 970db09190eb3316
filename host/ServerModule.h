// One server instance: settings, components, worker pools, configuration database and scanner.
#pragma once

#include <map>

#include "common/locks.h"
#include "host/CounterStore.h"
#include "host/IServerModule.h"
#include "host/LoadSamples.h"
#include "host/ServerSettings.h"
#include "host/TaskScheduler.h"
#include "platform/com/ComObject.h"

// Created by the ServerRegistry at the first acquisition of a component (state 3), started when
// the first component comes into use (state 1), stopped when the last one goes out of use
// (state 2) and then dropped; the next client gets a fresh instance. Holds one ExeModule lock
// for its whole life, so the process cannot go idle while an instance exists.
//
// Locks: m_lock serialises acquire, release, start and stop and guards the use counts; the
// configuration loads under it, so an acquisition waits until the load has finished. m_stateLock
// guards the settings, the database reference, the state and the start time; it is held only
// briefly and never while calling out, so pool tasks can read settings while a stop (which
// holds m_lock) waits for them. Lock order: m_lock, then m_stateLock. Counters, load samples
// and the schedulers have their own.
class ServerModule : public ComObject<ServerModule, IServerModule> {
  public:
    // Builds an instance from the default settings with both components and the scanner.
    static HRESULT Create(ComPtr<ServerModule>& module);
    ServerModule();
    ~ServerModule() override;

    // Starts the server when no component was in use, then the component when it was unused.
    HRESULT AcquireComponent(DWORD kind, IServerComponent** component);
    // S_OK when this release stopped the server, S_FALSE while other components are in use.
    HRESULT ReleaseComponent(DWORD kind);
    // How many starts have succeeded in this process (tests watch instances come and go).
    static LONG StartCount();

    // IServerModule.
    HRESULT GetVendorName(LPWSTR* text) override;
    HRESULT GetProductName(LPWSTR* text) override;
    HRESULT GetProductShortName(LPWSTR* text) override;
    HRESULT GetVendorInfo(LPWSTR* text) override;
    HRESULT GetServerVersion(WORD* major, WORD* minor, WORD* build) override;
    HRESULT GetAlwaysForceUpdate(DWORD* value) override;
    HRESULT GetAlwaysUpdateTimestamp(DWORD* value) override;
    HRESULT GetShowPropertyNodes(DWORD* value) override;
    HRESULT GetDefaultAlarmMessageFormat(LPWSTR* text) override;
    HRESULT GetDormantTime(DWORD* value) override;
    HRESULT GetDormantCollectionRate(DWORD* value) override;
    HRESULT GetScannerStopDelay(DWORD* value) override;
    HRESULT GetMaxTags(DWORD* value) override;
    HRESULT GetScanRate(DWORD* value) override;
    HRESULT GetBackgroundMinIdle(DWORD* value) override;
    HRESULT GetBackgroundPoll(DWORD* value) override;
    HRESULT GetBackgroundPollRate(DWORD* value) override;
    HRESULT GetBackgroundPollDelay(DWORD* value) override;
    HRESULT GetNamesCaseSensitive(DWORD* value) override;
    HRESULT GetConversionStrictness(DWORD* value) override;
    HRESULT GetComponentNumThreads(DWORD* value) override;
    HRESULT GetDAComponentNumThreads(DWORD* value) override;
    HRESULT GetAEComponentNumThreads(DWORD* value) override;
    HRESULT GetChannelMaxTags(DWORD* value) override;
    HRESULT GetSubscriptionUpdateMethod(DWORD* value) override;
    HRESULT GetWriteAutoUpdateCache(DWORD* value) override;
    HRESULT GetTrackingWrites(DWORD* value) override;
    HRESULT GetCreateCounters(DWORD* value) override;
    HRESULT GetShowCounters(DWORD* value) override;
    HRESULT GetInitialUpdateDelay(DWORD* value) override;
    HRESULT GetFixedNumber(DWORD* value) override;
    HRESULT GetFixedRatio(double* value) override;
    HRESULT GetConfigurationFilePath(LPWSTR* text) override;
    HRESULT GetServerState(DWORD* state) override;
    HRESULT GetStartTime(FILETIME* time) override;
    HRESULT GetBandwidth(DWORD* value) override;
    HRESULT IncrementCounter(DWORD id) override;
    HRESULT AddToCounter(DWORD id, DWORD delta) override;
    HRESULT GetCounter(DWORD id, DWORD* value) override;
    HRESULT ClearAllCounters() override;
    HRESULT ClearCounters(DWORD first, DWORD count) override;
    HRESULT GetCountersClearedTime(DATE* when) override;
    HRESULT GetScheduler(DWORD pool, TaskScheduler** scheduler) override;
    HRESULT GetConfigurationDatabase(IConfigurationDatabase** database) override;
    HRESULT GetScanner(IServerScanner** scanner) override;
    HRESULT GetComponent(DWORD kind, IServerComponent** component) override;

  private:
    HRESULT StartServer();
    HRESULT AttachAndLoadDatabase();
    void DetachDatabase();
    void StopPools();
    void StopServer();
    void SetState(DWORD state);
    bool AnyComponentInUse() const;
    HRESULT Setting(DWORD ServerSettings::*field, DWORD* value);

    CriticalSection m_lock;
    CriticalSection m_stateLock;
    ServerSettings m_settings;
    std::map<DWORD, ComPtr<IServerComponent>> m_components;
    std::map<DWORD, LONG> m_useCounts;
    ComPtr<IConfigurationDatabase> m_database;
    ComPtr<IServerScanner> m_scanner;
    CounterStore m_counters;
    LoadSamples m_load;  // the data-access pool's task runs; outlives the pools
    TaskScheduler m_pools[3];
    DWORD m_state = kServerStateCreated;
    FILETIME m_startTime{};
};
