// A server instance's life: creation, start, acquire, release and stop, and its accessors.
#include "host/ServerModule.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "common/out_of_memory.h"
#include "common/trace_log.h"
#include "host/ExeModule.h"
#include "host/server_extensions.h"
#include "host/server_globals.h"
#include "host/server_identity.h"
#include "platform/com/IPersistFile.h"
#include "platform/com/task_allocator.h"
#include "platform/win32/clock.h"

namespace {

// Runs one server instance by counting the uses of its components: the first acquisition starts
// the whole server, the last release stops it. A start reads the settings, starts the three worker
// pools, loads and attaches the database, marks the instance running and then starts the scanner;
// a stop takes the scanner, database and pools down in that order. m_lock serialises these
// transitions, while m_stateLock guards the settings, state, start time and database that
// accessors read. The start counter here is shared by all instances in the process.
std::atomic<LONG> g_startCount{0};

// The size counts characters without a terminator, so one more is allocated and set to 0: a text
// of 3 characters takes 4 * sizeof(WCHAR) bytes. The view itself need not be terminated.
HRESULT CopyText(std::u16string_view text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!*out) return NoteIfOutOfMemory(E_OUTOFMEMORY);
    std::memcpy(*out, text.data(), text.size() * sizeof(WCHAR));
    (*out)[text.size()] = 0;
    return S_OK;
}

// T is deduced from both arguments and must agree, which is why callers passing an int or an
// enumerator name Answer<DWORD> explicitly.
template <class T>
HRESULT Answer(T value, T* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

}  // namespace

ServerModule::ServerModule() {
    ExeModule::Instance().Lock();
    // Only the data-access pool records its task runs into m_load, so GetBandwidth says nothing
    // about the other two pools.
    m_pools[kDataAccessPool].SetLoadSamples(&m_load);
}

ServerModule::~ServerModule() {
    // A module dropped while running (its last holder went away without a release) still
    // shuts its scanner and pools down.
    if (m_state == kServerStateRunning) StopServer();
    // Components and scanner go while the pools, locks and settings still exist, since components
    // keep an uncounted pointer to this module and may use it as they are destroyed.
    m_components.clear();
    m_scanner.Reset();
    ExeModule::Instance().Unlock();
}

// Everything is built in a local pointer and moved to the caller's only when complete. On a
// failure the caller's pointer is unchanged and the partly built module is dropped with the
// components it already has.
HRESULT ServerModule::Create(ComPtr<ServerModule>& module) {
    ComPtr<ServerModule> made;
    HRESULT hr = CreateComObject(made);
    if (FAILED(hr)) return NoteIfOutOfMemory(hr);
    return GuardOutOfMemory([&]() -> HRESULT {
        for (DWORD kind : {kDataAccessComponent, kAlarmEventComponent}) {
            ComPtr<IServerComponent> component;
            HRESULT made_hr = host::CurrentServerComponentFactory(kind)(
                made.Get(), component.ReleaseAndGetAddressOf());
            if (FAILED(made_hr)) return NoteIfOutOfMemory(made_hr);
            made->m_components.emplace(kind, component);
            made->m_useCounts.emplace(kind, 0);
        }
        // The scanner is optional: without a registered factory m_scanner stays null, and each
        // later use tests for that.
        if (auto factory = host::CurrentServerScannerFactory()) {
            HRESULT scanner_hr = factory(made->m_scanner.ReleaseAndGetAddressOf());
            if (FAILED(scanner_hr)) return NoteIfOutOfMemory(scanner_hr);
        }
        module = std::move(made);
        return S_OK;
    });
}

LONG ServerModule::StartCount() {
    return g_startCount.load();
}

// Both callers hold m_lock, which guards the use counts; a count above zero for either kind means
// the server must be up.
bool ServerModule::AnyComponentInUse() const {
    for (const auto& [kind, count] : m_useCounts)
        if (count != 0) return true;
    return false;
}

HRESULT ServerModule::AcquireComponent(DWORD kind, IServerComponent** component) {
    if (!component) return E_POINTER;
    *component = nullptr;
    // Held through the whole start, so a second client arriving meanwhile waits and then finds the
    // server already running instead of starting it twice.
    CWriteLock guard(m_lock);
    auto found = m_components.find(kind);
    if (found == m_components.end()) return E_INVALIDARG;
    if (!AnyComponentInUse()) {
        const HRESULT hr = StartServer();
        if (FAILED(hr)) {
            // StartServer may fail after it has set the running state, when the scanner does not
            // start, so the state is put right here for every failure.
            SetState(kServerStateStopped);
            return hr;
        }
    }
    LONG& uses = m_useCounts[kind];
    // Further uses of a started component only raise its count. If data access is in use and
    // alarms are acquired for the first time, the server start is skipped and just the alarm
    // component starts.
    if (uses == 0) {
        const HRESULT hr = found->second->Start();
        if (FAILED(hr)) {
            // Only a server that this acquisition started stops again; one that serves the
            // other component keeps running, so that its final stop still shuts everything down.
            if (!AnyComponentInUse()) StopServer();
            return hr;
        }
    }
    // Counted only after a successful start, so the failure paths above have no count to take
    // back.
    ++uses;
    return found->second.CopyTo(component);
}

// S_FALSE means the instance is still in use, S_OK that this release stopped it. With two
// data-access uses and one alarm use, releasing both data-access uses and then the alarm one
// answers S_FALSE, S_FALSE, S_OK; the second of these also stops the data-access component.
HRESULT ServerModule::ReleaseComponent(DWORD kind) {
    CWriteLock guard(m_lock);
    auto found = m_components.find(kind);
    // The kind is looked up first, so that indexing m_useCounts cannot insert an entry for an
    // unknown kind. The zero test keeps the count from going negative.
    if (found == m_components.end() || m_useCounts[kind] == 0) return E_INVALIDARG;
    if (--m_useCounts[kind] == 0) found->second->Stop();
    if (AnyComponentInUse()) return S_FALSE;
    StopServer();
    return S_OK;
}

// Under m_lock. Reading the settings and loading the file never fail the start.
HRESULT ServerModule::StartServer() {
    // The settings are read into a copy, so accessors wait only for the final move, not for the
    // reading, and running out of memory midway leaves the previous settings whole.
    HRESULT hr = GuardOutOfMemory([&] {
        ServerSettings fresh = m_settings;
        fresh.Read();
        CWriteLock state(m_stateLock);
        m_settings = std::move(fresh);
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    // The order must match kGeneralPool, kDataAccessPool and kAlarmEventPool, because the position
    // is also the index into m_pools.
    const DWORD sizes[3] = {m_settings.componentNumThreads, m_settings.daComponentNumThreads,
                            m_settings.aeComponentNumThreads};
    for (int pool = 0; pool < 3; ++pool) {
        if (!m_pools[pool].Start(sizes[pool])) {
            TraceFormat("server start: worker pool %d with %u threads cannot be started", pool,
                        sizes[pool]);
            // Stops all three pools, including any that this loop has not reached yet.
            StopPools();
            return E_FAIL;
        }
    }
    hr = AttachAndLoadDatabase();
    if (FAILED(hr)) {
        // Does nothing when the failure came before the database was stored, and otherwise takes
        // it back from whoever already received it.
        DetachDatabase();
        StopPools();
        return hr;
    }
    {
        CWriteLock state(m_stateLock);
        // Set before the scanner starts, so the scanner finds a running module with its start
        // time, pools and database in place when it is handed this.
        m_state = kServerStateRunning;
        GetSystemTimeAsFileTime(&m_startTime);
    }
    if (m_scanner) {
        hr = m_scanner->Start(this);
        if (FAILED(hr)) {
            m_scanner->Shutdown();  // undoes what the start did before it failed
            DetachDatabase();
            StopPools();
            return hr;
        }
    }
    host::ReadMinimumRTUFrameTimeout();  // the PLC driver's part of a successful start
    // Reached only when every step worked, so failed server starts are not counted.
    ++g_startCount;
    return S_OK;
}

HRESULT ServerModule::AttachAndLoadDatabase() {
    auto factory = host::CurrentConfigurationDatabaseFactory();
    // Without a factory the server runs with no database, and GetConfigurationDatabase answers
    // E_FAIL.
    if (!factory) return S_OK;
    ComPtr<IConfigurationDatabase> database;
    HRESULT hr = GuardOutOfMemory([&] { return factory(database.ReleaseAndGetAddressOf()); });
    if (FAILED(hr)) return NoteIfOutOfMemory(hr);
    // Passed on before the load below, so the counter settings are already in place while the file
    // is read.
    hr = database->SetCounterSettings(m_settings.createCounters, m_settings.showCounters);
    if (FAILED(hr)) return hr;
    {
        CWriteLock state(m_stateLock);
        // Stored before the steps that can still fail, because DetachDatabase returns at once when
        // m_database is null and would leave the scanner or a component attached.
        m_database = database;
    }
    ComPtr<IPersistFile> file;
    if (FAILED(database.As(file))) return E_NOINTERFACE;
    hr = GuardOutOfMemory([&] {
        const std::u16string path = ServerSettings::ConfigurationFilePath();
        // What could be read stays loaded; a missing or broken file does not fail the start.
        file->Load(path.c_str(), 0);
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    // Scanner and components are attached after the load, so they receive a database that already
    // holds what the file gave.
    if (m_scanner) {
        hr = m_scanner->AttachDatabase(database.Get());
        if (FAILED(hr)) return hr;
    }
    for (auto& [kind, component] : m_components) {
        hr = component->AttachDatabase(database.Get());
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Attaching null is how the scanner and components let go of the database. They are told before
// the module drops its own reference, and m_stateLock is taken only after those calls, so one that
// asks for a setting during the call is not blocked.
void ServerModule::DetachDatabase() {
    if (!m_database) return;
    if (m_scanner) m_scanner->AttachDatabase(nullptr);
    for (auto& [kind, component] : m_components) component->AttachDatabase(nullptr);
    CWriteLock state(m_stateLock);
    m_database.Reset();
}

void ServerModule::StopPools() {
    for (TaskScheduler& pool : m_pools) pool.Stop();
}

// Under m_lock.
void ServerModule::StopServer() {
    // The scanner goes first because the database and pools it works with are taken away next. The
    // state test limits Shutdown to an instance that is marked running.
    if (m_scanner && m_state == kServerStateRunning) m_scanner->Shutdown();
    DetachDatabase();
    StopPools();
    SetState(kServerStateStopped);
}

// The state has a lock of its own so that status calls need not wait for m_lock, which a start
// keeps while it loads the file.
void ServerModule::SetState(DWORD state) {
    CWriteLock guard(m_stateLock);
    m_state = state;
}

HRESULT ServerModule::GetVendorName(LPWSTR* text) {
    return CopyText(kVendorName, text);
}
HRESULT ServerModule::GetProductName(LPWSTR* text) {
    return CopyText(kProductDisplayName, text);
}
HRESULT ServerModule::GetProductShortName(LPWSTR* text) {
    return CopyText(kProductShortName, text);
}
HRESULT ServerModule::GetVendorInfo(LPWSTR* text) {
    return CopyText(kVendorInformation, text);
}

HRESULT ServerModule::GetServerVersion(WORD* major, WORD* minor, WORD* build) {
    // All three pointers are checked before anything is written, so a null one leaves the others
    // untouched.
    if (!major || !minor || !build) return E_POINTER;
    *major = kServerVersionMajor;
    *minor = kServerVersionMinor;
    *build = kServerVersionBuild;
    return S_OK;
}

// Shared by the numeric settings accessors: the member pointer picks the field, the read lock
// keeps a start from replacing the settings meanwhile, and Answer rejects a null value.
HRESULT ServerModule::Setting(DWORD ServerSettings::*field, DWORD* value) {
    CReadLock guard(m_stateLock);
    return Answer(m_settings.*field, value);
}

// clang-format off
HRESULT ServerModule::GetAlwaysForceUpdate(DWORD* v) { return Setting(&ServerSettings::alwaysForceUpdate, v); }
HRESULT ServerModule::GetAlwaysUpdateTimestamp(DWORD* v) { return Setting(&ServerSettings::alwaysUpdateTimestamp, v); }
HRESULT ServerModule::GetShowPropertyNodes(DWORD* v) { return Setting(&ServerSettings::showPropertyNodes, v); }
HRESULT ServerModule::GetDormantTime(DWORD* v) { return Setting(&ServerSettings::dormantTime, v); }
HRESULT ServerModule::GetDormantCollectionRate(DWORD* v) { return Setting(&ServerSettings::dormantCollectionRate, v); }
HRESULT ServerModule::GetScannerStopDelay(DWORD* v) { return Setting(&ServerSettings::scannerStopDelay, v); }
HRESULT ServerModule::GetMaxTags(DWORD* v) { return Setting(&ServerSettings::maxTags, v); }
HRESULT ServerModule::GetScanRate(DWORD* v) { return Setting(&ServerSettings::scanRate, v); }
HRESULT ServerModule::GetBackgroundMinIdle(DWORD* v) { return Setting(&ServerSettings::backgroundMinIdle, v); }
HRESULT ServerModule::GetBackgroundPoll(DWORD* v) { return Setting(&ServerSettings::backgroundPoll, v); }
HRESULT ServerModule::GetBackgroundPollRate(DWORD* v) { return Setting(&ServerSettings::backgroundPollRate, v); }
HRESULT ServerModule::GetBackgroundPollDelay(DWORD* v) { return Setting(&ServerSettings::backgroundPollDelay, v); }
HRESULT ServerModule::GetConversionStrictness(DWORD* v) { return Setting(&ServerSettings::conversionStrictness, v); }
HRESULT ServerModule::GetComponentNumThreads(DWORD* v) { return Setting(&ServerSettings::componentNumThreads, v); }
HRESULT ServerModule::GetDAComponentNumThreads(DWORD* v) { return Setting(&ServerSettings::daComponentNumThreads, v); }
HRESULT ServerModule::GetAEComponentNumThreads(DWORD* v) { return Setting(&ServerSettings::aeComponentNumThreads, v); }
HRESULT ServerModule::GetChannelMaxTags(DWORD* v) { return Setting(&ServerSettings::channelMaxTags, v); }
HRESULT ServerModule::GetSubscriptionUpdateMethod(DWORD* v) { return Setting(&ServerSettings::subscriptionUpdateMethod, v); }
HRESULT ServerModule::GetWriteAutoUpdateCache(DWORD* v) { return Setting(&ServerSettings::writeAutoUpdateCache, v); }
HRESULT ServerModule::GetTrackingWrites(DWORD* v) { return Setting(&ServerSettings::trackingWrites, v); }
HRESULT ServerModule::GetCreateCounters(DWORD* v) { return Setting(&ServerSettings::createCounters, v); }
HRESULT ServerModule::GetShowCounters(DWORD* v) { return Setting(&ServerSettings::showCounters, v); }
HRESULT ServerModule::GetInitialUpdateDelay(DWORD* v) { return Setting(&ServerSettings::initialUpdateDelay, v); }
// clang-format on

HRESULT ServerModule::GetDefaultAlarmMessageFormat(LPWSTR* text) {
    // Held until the copy is made, because a new start moves other text into this string.
    CReadLock guard(m_stateLock);
    return CopyText(m_settings.defaultAlarmMessageFormat, text);
}

HRESULT ServerModule::GetNamesCaseSensitive(DWORD* value) {
    return Answer<DWORD>(host::NamesCaseSensitive() ? 1 : 0, value);
}

HRESULT ServerModule::GetFixedNumber(DWORD* value) {
    return Answer(ServerSettings::kFixedCount, value);
}

HRESULT ServerModule::GetFixedRatio(double* value) {
    return Answer(ServerSettings::kFixedRatio, value);
}

HRESULT ServerModule::GetConfigurationFilePath(LPWSTR* text) {
    // Building the path can run out of memory before CopyText is reached; the guard turns that
    // into a result instead of an exception crossing the interface.
    return GuardOutOfMemory(
        [&] { return CopyText(ServerSettings::ConfigurationFilePath(), text); });
}

HRESULT ServerModule::GetServerState(DWORD* state) {
    // Only the reported value changes; m_state keeps its real value, so a later stop still shuts
    // the scanner down.
    if (OutOfMemoryCount() > 0) return Answer<DWORD>(kServerStateStopped, state);
    CReadLock guard(m_stateLock);
    return Answer(m_state, state);
}

HRESULT ServerModule::GetStartTime(FILETIME* time) {
    // The time is written only during a start, so after a stop it still shows the latest one, and
    // it is zero-based UTC file time as the system clock gives it.
    CReadLock guard(m_stateLock);
    return Answer(m_startTime, time);
}

HRESULT ServerModule::GetBandwidth(DWORD* value) {
    // For example, 20 runs that were busy for 3.5 s in total over the last 10 s give a load of
    // 0.35, and 0.35 / 0.7 * 100 reports 50.
    return Answer(m_load.Bandwidth(ServerSettings::kFixedRatio, CurrentClock().SystemTime()),
                  value);
}

HRESULT ServerModule::IncrementCounter(DWORD id) {
    m_counters.IncrementCounter(id);
    return S_OK;
}

HRESULT ServerModule::AddToCounter(DWORD id, DWORD delta) {
    m_counters.AddToCounter(id, delta);
    return S_OK;
}

HRESULT ServerModule::GetCounter(DWORD id, DWORD* value) {
    if (!value) return E_POINTER;
    // Numbers outside 161 to 232 are stored values kept by m_counters; those inside are worked out
    // at each read.
    if (id < 161 || id > 232) return m_counters.GetStoredCounter(id, value);
    // Computed when read: what the host knows itself, the rest from the engine's provider.
    auto& tasks = SchedulerTask::Counts();
    // These two counts belong to the SchedulerTask type, so they cover the tasks of every
    // scheduler in the process, not just this instance's pools.
    if (id == 161) return Answer<DWORD>(static_cast<DWORD>(tasks.live.load()), value);
    if (id == 162) return Answer<DWORD>(static_cast<DWORD>(tasks.total.load()), value);
    if (id >= 165 && id <= 167) {
        DWORD ServerSettings::*const threads[] = {&ServerSettings::componentNumThreads,
                                                  &ServerSettings::daComponentNumThreads,
                                                  &ServerSettings::aeComponentNumThreads};
        // 165, 166 and 167 map to the general, data-access and alarm pools; 166 gives index 1, the
        // configured data-access thread count.
        return Setting(threads[id - 165], value);
    }
    if (id >= 168 && id <= 176) {
        // Three groups of three: 168 to 170 scheduled, 171 to 173 running, 174 to 176 completed,
        // each in pool order. For 172, (172 - 168) % 3 is 1 and 172 is below 174, so it answers
        // the running count of the data-access pool.
        TaskScheduler& pool = m_pools[(id - 168) % 3];
        const LONG count = id < 171   ? pool.ScheduledCount()
                           : id < 174 ? pool.RunningCount()
                                      : pool.CompletedCount();
        return Answer(static_cast<DWORD>(count), value);
    }
    // Left for the provider are 163, 164 and 177 to 232; without a provider they read as 0.
    auto provider = host::CurrentComputedCounterProvider();
    return Answer<DWORD>(provider ? provider(id) : 0, value);
}

HRESULT ServerModule::ClearAllCounters() {
    // Affects only what m_counters stores; the task and pool figures that GetCounter computes are
    // not reset.
    m_counters.ClearAllCounters();
    return S_OK;
}

HRESULT ServerModule::ClearCounters(DWORD first, DWORD count) {
    return m_counters.ClearCounters(first, count);
}

HRESULT ServerModule::GetCountersClearedTime(DATE* when) {
    return m_counters.GetCountersClearedTime(when);
}

HRESULT ServerModule::GetScheduler(DWORD pool, TaskScheduler** scheduler) {
    if (!scheduler) return E_POINTER;
    // DWORD is unsigned, so this one comparison covers the whole range. The pools are members of
    // the module, so the pointer stays the same across stops and restarts.
    if (pool > kAlarmEventPool) return E_INVALIDARG;
    *scheduler = &m_pools[pool];
    return S_OK;
}

HRESULT ServerModule::GetConfigurationDatabase(IConfigurationDatabase** database) {
    if (!database) return E_POINTER;
    // Held while CopyTo adds the reference, so a stop cannot drop the database between the test
    // and the copy.
    CReadLock guard(m_stateLock);
    *database = nullptr;
    return m_database ? m_database.CopyTo(database) : E_FAIL;
}

HRESULT ServerModule::GetScanner(IServerScanner** scanner) {
    if (!scanner) return E_POINTER;
    *scanner = nullptr;
    // No lock is needed: m_scanner is set in Create before the module is handed out and changes
    // again only in the destructor.
    return m_scanner ? m_scanner.CopyTo(scanner) : E_FAIL;
}

HRESULT ServerModule::GetComponent(DWORD kind, IServerComponent** component) {
    if (!component) return E_POINTER;
    *component = nullptr;
    // The map is filled in Create and then left alone until destruction, so it is read without a
    // lock. Unlike AcquireComponent, this counts no use: it neither starts the component nor keeps
    // it running.
    auto found = m_components.find(kind);
    return found == m_components.end() ? E_FAIL : found->second.CopyTo(component);
}
