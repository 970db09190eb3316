// The alarm monitor: one definition's internal group and the evaluators it feeds.
#include "alarms/AlarmMonitor.h"

#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "alarms/AlarmEventComponent.h"
#include "alarms/DigitalSourceAlarm.h"
#include "alarms/EventCategories.h"
#include "alarms/LimitSourceAlarm.h"
#include "common/out_of_memory.h"
#include "host/ServerModule.h"
#include "opcda/COPCDataAccessComponent.h"
#include "opcda/COPCGroup.h"
#include "platform/com/task_allocator.h"
#include "platform/oleaut/locale_info.h"

namespace {

// The server's own groups convert nothing (their items keep the tags' types), so the system
// locale serves.
constexpr DWORD kMonitorLocale = LOCALE_SYSTEM_DEFAULT;
// The two placeholders take strings. This text, or the one from the settings, is handed to the
// evaluators in CreateSourceAlarm; the monitor itself never expands it.
constexpr char16_t kDefaultMessageFormat[] = u"%s %s";

// The message format of the server settings; the default when it cannot be read.
std::u16string ReadMessageFormat(IServerModule& module) {
    LPWSTR text = nullptr;
    if (FAILED(module.GetDefaultAlarmMessageFormat(&text)) || !text) return kDefaultMessageFormat;
    // The returned string is task memory that belongs to the caller. The return value is copied
    // before this owner frees it, and the memory is also freed if the copy throws. An empty string
    // from the settings is kept as it is; the default stands in just for a failure or a null.
    const std::unique_ptr<char16_t, void (*)(LPVOID)> owned(text, &CoTaskMemFree);
    return owned.get();
}

// The data-access component is reached through the module by its ID and then cast to its class.
// dataAccess is a plain pointer, so component has to stay in scope until GetInternalServer has
// returned.
HRESULT FindInternalServer(IServerModule& module, ComPtr<COPCInternalServerObject>& server) {
    ComPtr<IServerComponent> component;
    HRESULT hr = module.GetComponent(kDataAccessComponent, component.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    COPCDataAccessComponent* dataAccess = COPCDataAccessComponent::From(component.Get());
    return dataAccess ? dataAccess->GetInternalServer(server) : E_FAIL;
}

}  // namespace

// The condition name is copied into the monitor, so the caller's view may end after construction.
// The message format starts as the default because CreateSourceAlarm also works on a monitor that
// was never started and needs a format to pass on.
AlarmMonitor::AlarmMonitor(std::u16string_view conditionName, double updatePeriod,
                           double percentDeadband, SourceAlarmFactory makeSourceAlarm)
    : m_conditionName(conditionName),
      m_updatePeriod(updatePeriod),
      m_percentDeadband(percentDeadband),
      m_makeSourceAlarm(std::move(makeSourceAlarm)),
      m_messageFormat(kDefaultMessageFormat) {}

// An update period of 0.25 gives 250, and 0.0004 gives 0.4, which truncates to 0 just like a
// period of zero.
DWORD AlarmMonitor::GetRequestedRate() const {
    const double ms = m_updatePeriod * 1000.0;
    if (!(ms > 0.0)) return 0;  // also NaN: the group then takes its default rate
    // Converting a double beyond the DWORD range is undefined in C++, so large periods are capped
    // first: 5,000,000 seconds would be 5,000,000,000 ms and becomes 4,294,967,295.
    if (ms >= static_cast<double>(std::numeric_limits<DWORD>::max()))
        return std::numeric_limits<DWORD>::max();
    return static_cast<DWORD>(ms);
}

HRESULT AlarmMonitor::Start(AlarmEventComponent& component) {
    return GuardOutOfMemory([&] {
        CWriteLock guard(m_lock);
        // A second Start keeps the open group and reports S_FALSE, which still counts as success.
        if (m_started) return S_FALSE;
        if (!component.Module()) return E_FAIL;
        // Read before the group is opened, so that sources made after a failed OpenGroup still get
        // the configured format.
        m_messageFormat = ReadMessageFormat(*component.Module());
        HRESULT hr = OpenGroup(component);
        // m_started is true just when OpenGroup has filled m_group; AddSources relies on this when
        // it uses m_group without a null check. After a failure Start can be called again.
        m_started = SUCCEEDED(hr);
        return hr;
    });
}

// Under m_lock.
HRESULT AlarmMonitor::OpenGroup(AlarmEventComponent& component) {
    ComPtr<COPCInternalServerObject> server;
    HRESULT hr = FindInternalServer(*component.Module(), server);
    if (FAILED(hr)) return hr;
    ComPtr<COPCGroup> group;
    DWORD revisedRate = 0;
    // The group is created active but empty, so it has no values to deliver until AddSources. The
    // revised rate is received because the call returns it; nothing here depends on it.
    hr = server->CreateGroup(u"", TRUE, GetRequestedRate(), component.NextGroupClientHandle(), 0,
                             static_cast<FLOAT>(m_percentDeadband), kMonitorLocale, group,
                             &revisedRate);
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> connection;
    DWORD cookie = 0;
    hr = group->FindConnectionPoint(IID_IOPCDataCallback, connection.ReleaseAndGetAddressOf());
    // Under COM's rules a connection point holds a reference to its sink. The monitor in turn
    // holds the connection point and the group, so the two sides keep each other alive until Stop
    // breaks the ring.
    if (SUCCEEDED(hr)) hr = connection->Advise(GetUnknown(), &cookie);
    if (FAILED(hr)) {
        // The server knows the group from CreateGroup on, so letting go of the local pointer is
        // not enough: without this call a failed start would leave a group behind that has no
        // listener.
        server->RemoveGroup(group->GetServerHandle(), FALSE);
        return hr;
    }
    // The members are set together, after the last step that can fail. Stop counts on this: a
    // group that is not null implies a server that is not null.
    m_server = std::move(server);
    m_group = std::move(group);
    m_connection = std::move(connection);
    m_cookie = cookie;
    return S_OK;
}

HRESULT AlarmMonitor::CreateSourceAlarm(const COPCMemoryLeaf& leaf, std::u16string_view itemId,
                                        EventCondition* condition) {
    if (!condition) return E_INVALIDARG;
    return GuardOutOfMemory([&] {
        // The evaluator is made and told its source before the lock is taken, as no other thread
        // can see it yet. Initialize needs the lock because it reads m_messageFormat.
        ComPtr<SourceAlarm> source = m_makeSourceAlarm();
        source->SetSource(leaf, itemId);
        CWriteLock guard(m_lock);
        HRESULT hr = source->Initialize(condition, m_messageFormat);
        // The evaluator is dropped here and no client handle is used up.
        if (FAILED(hr)) return hr;
        // The counter moves after the insertion, so an emplace that throws leaves no gap: the
        // first source gets 1, the second 2.
        m_sources.emplace(m_lastClientHandle + 1, std::move(source));
        ++m_lastClientHandle;
        return S_OK;
    });
}

HRESULT AlarmMonitor::AddSources() {
    return GuardOutOfMemory([&] {
        CWriteLock guard(m_lock);
        if (!m_started) return E_FAIL;
        std::vector<ComPtr<SourceAlarm>> sources;
        std::vector<std::u16string> itemIds;
        std::vector<OPCITEMDEF> definitions;
        // With sources 1 to 3 already handed over, m_firstNotAdded is 4. If 4 and 5 have been
        // created since, this loop collects just those two and the mark moves to 6.
        for (auto at = m_sources.lower_bound(m_firstNotAdded); at != m_sources.end(); ++at) {
            sources.push_back(at->second);
            itemIds.push_back(at->second->GetItemID());
            // The map key travels as the item's client handle and comes back in OnDataChange,
            // where it finds the evaluator again. VT_EMPTY asks for the item's own data type. The
            // two null strings are filled in below.
            definitions.push_back(
                OPCITEMDEF{nullptr, nullptr, TRUE, at->first, 0, nullptr, VT_EMPTY, 0});
        }
        // Moved before AddItems, so these sources are not offered again, whether the call fails or
        // refuses some items. Running out of memory in the loop above leaves the mark alone, and
        // the next call collects them again.
        m_firstNotAdded = m_lastClientHandle + 1;
        if (definitions.empty()) return S_OK;

        char16_t noAccessPath[] = u"";
        // The pointers are taken once itemIds has stopped growing. A growing vector moves its
        // strings, and a short string keeps its characters inside the object, so an earlier
        // pointer could dangle.
        for (size_t i = 0; i < definitions.size(); ++i) {
            definitions[i].szAccessPath = noAccessPath;
            definitions[i].szItemID = itemIds[i].data();
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        HRESULT hr = m_group->AddItems(static_cast<DWORD>(definitions.size()), definitions.data(),
                                       &results, &errors);
        if (FAILED(hr)) return hr;
        // Success of the whole call can still include refused items, so each error is checked
        // before its server handle is used. The blobs are freed for accepted and refused items
        // alike; CoTaskMemFree accepts null.
        for (size_t i = 0; i < sources.size(); ++i) {
            if (SUCCEEDED(errors[i])) sources[i]->SetServerHandle(results[i].hServer);
            CoTaskMemFree(results[i].pBlob);
        }
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        return hr;
    });
}

void AlarmMonitor::Stop() {
    ComPtr<COPCInternalServerObject> server;
    ComPtr<COPCGroup> group;
    ComPtr<IConnectionPoint> connection;
    DWORD cookie = 0;
    std::map<OPCHANDLE, ComPtr<SourceAlarm>> sources;
    {
        // Waits at most for a running evaluation; once the evaluators are out, a callback that
        // the group still makes finds none.
        CWriteLock guard(m_lock);
        m_started = false;
        std::swap(server, m_server);
        std::swap(group, m_group);
        std::swap(connection, m_connection);
        cookie = std::exchange(m_cookie, 0);
        // The evaluators move to a local map and are released when the function returns, outside
        // m_lock. The handle counters are not reset, so a later source never reuses an old client
        // handle.
        sources.swap(m_sources);
    }
    // The local pointers keep the server, group and connection point alive through both calls. On
    // a monitor that never started, or on a second Stop, they are null and nothing happens.
    if (group) server->RemoveGroup(group->GetServerHandle(), FALSE);
    if (connection) connection->Unadvise(cookie);
}

bool AlarmMonitor::IsStarted() {
    CReadLock guard(m_lock);
    return m_started;
}

// The caller gets its own reference, so the evaluator stays valid even if Stop empties the map
// right after the lock is released.
ComPtr<SourceAlarm> AlarmMonitor::FindSourceAlarm(OPCHANDLE client) {
    CReadLock guard(m_lock);
    auto found = m_sources.find(client);
    return found == m_sources.end() ? nullptr : found->second;
}

HRESULT AlarmMonitor::OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount,
                                   OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities,
                                   FILETIME* pftTimeStamps, HRESULT* pErrors) {
    // An empty notification may come with null arrays; with one item or more, all five arrays are
    // required before any of them is indexed.
    if (dwCount && (!phClientItems || !pvValues || !pwQualities || !pftTimeStamps || !pErrors))
        return E_INVALIDARG;
    return GuardOutOfMemory([&] {
        CWriteLock guard(m_lock);
        for (DWORD i = 0; i < dwCount; ++i) {
            // Looked up for each item and held while it evaluates: a client called from inside
            // the evaluation may stop this monitor on this thread.
            ComPtr<SourceAlarm> source;
            if (auto found = m_sources.find(phClientItems[i]); found != m_sources.end())
                source = found->second;
            // Quality and error go to the evaluator along with the value; nothing is filtered
            // here, so an item that failed to read also reaches it. A handle without an evaluator
            // is passed over and the rest of the batch goes on.
            if (source) source->OnValue(pvValues[i], pwQualities[i], pftTimeStamps[i], pErrors[i]);
        }
        return S_OK;
    });
}

// The monitor starts no asynchronous read, write or cancel, so it has no use for this callback or
// the two that follow.
HRESULT AlarmMonitor::OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*,
                                     VARIANT*, WORD*, FILETIME*, HRESULT*) {
    return E_NOTIMPL;
}

HRESULT AlarmMonitor::OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) {
    return E_NOTIMPL;
}

HRESULT AlarmMonitor::OnCancelComplete(DWORD, OPCHANDLE) {
    return E_NOTIMPL;
}

// The lambda's reference keeps the definition alive as long as the monitor, since new sources can
// be made at any time. Update period and deadband are copied now, so later changes to them in the
// definition do not reach this monitor.
HRESULT CreateMonitor(LimitAlarmDefinition* definition, ComPtr<AlarmMonitor>& out) {
    if (!definition) return E_INVALIDARG;
    ComPtr<LimitAlarmDefinition> held(definition);
    return CreateComObject(out, kConditionLimitExceeded, definition->UpdatePeriod,
                           definition->PercentDeadband, [held]() -> ComPtr<SourceAlarm> {
                               return ComPtr<SourceAlarm>::Adopt(new LimitSourceAlarm(held));
                           });
}

// Works like the limit version; the condition name and the evaluator class are what set the two
// kinds apart.
HRESULT CreateMonitor(DigitalAlarmDefinition* definition, ComPtr<AlarmMonitor>& out) {
    if (!definition) return E_INVALIDARG;
    ComPtr<DigitalAlarmDefinition> held(definition);
    return CreateComObject(out, kConditionDigitalException, definition->UpdatePeriod,
                           definition->PercentDeadband, [held]() -> ComPtr<SourceAlarm> {
                               return ComPtr<SourceAlarm>::Adopt(new DigitalSourceAlarm(held));
                           });
}
