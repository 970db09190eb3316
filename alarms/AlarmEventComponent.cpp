// AlarmEventComponent: start and stop, the event conditions, the area tree and the subscriptions.
#include "alarms/AlarmEventComponent.h"

#include <new>

#include "alarms/COPCEventSubscription.h"
#include "config/ConfigurationDatabase.h"

namespace {

// Keeps the event conditions by source and name, the tree of areas their sources lie in, and the
// subscriptions that receive events. Start runs the monitors only when the configuration defines a
// digital or limit alarm. CreateEventCondition then fills the condition map and the area tree
// under one write lock, and lookups and listings read them under the same lock. Subscriptions have
// a lock of their own, so delivering an event does not hold up condition lookups. Stop ends the
// monitors before it releases the conditions.
bool HasAlarmDefinitions(IConfigurationDatabase* database) {
    const ComPtr<ConfigurationDatabase> loaded = ConfigurationDatabase::From(database);
    if (!loaded) return false;
    const DefinitionTables tables = loaded->GetDefinitions();
    return !tables.digitalAlarms.empty() || !tables.limitAlarms.empty();
}

// The name a source has below its area: its item ID without the area's folders.
std::u16string_view NameBelowArea(std::u16string_view source, std::u16string_view area) {
    // The "." after the area must be there, or area "Plant" would also match "Plant2.Level".
    // Source "Plant.Unit1.Level" in area "Plant.Unit1" gives "Level"; a source that does not lie
    // under the area gives the part after its last dot.
    if (!area.empty() && source.size() > area.size() && source.starts_with(area) &&
        source[area.size()] == u'.')
        return source.substr(area.size() + 1);
    const size_t dot = source.rfind(u'.');
    return dot == std::u16string_view::npos ? source : source.substr(dot + 1);
}

}  // namespace

AlarmEventComponent* AlarmEventComponent::From(IServerComponent* component) {
    return dynamic_cast<AlarmEventComponent*>(component);
}

// The registered conditions and the categories are fixed tables (EventCategories.h), so a start
// has only the monitors to make; they create the conditions of their sources.
HRESULT AlarmEventComponent::Start() {
    HRESULT hr = AlarmEventComponentBase::Start();
    if (FAILED(hr)) return hr;
    {
        CWriteLock lock(m_lock);
        m_nextCookie = 1;
    }
    m_nextGroupHandle = 1;
    const ComPtr<IConfigurationDatabase> database = Database();
    if (!HasAlarmDefinitions(database.Get())) return S_OK;
    hr = m_monitors.Start(*this);
    // Undoes a partial start, including conditions already entered; hr still holds the monitors'
    // error for the caller.
    if (FAILED(hr)) Stop();
    return hr;
}

HRESULT AlarmEventComponent::Stop() {
    m_monitors.Stop();  // no component lock: a stopping monitor may wait for its callbacks
    ReleaseConditions();
    return AlarmEventComponentBase::Stop();
}

void AlarmEventComponent::ReleaseConditions() {
    // Released after the lock: the last reference to a condition may go here.
    std::map<std::u16string, ConditionsByName, std::less<>> released;
    {
        CWriteLock lock(m_lock);
        released.swap(m_conditions);
        m_areas.clear();
    }
}

// --- event conditions ---

HRESULT AlarmEventComponent::CreateEventCondition(std::u16string_view source,
                                                  std::u16string_view area,
                                                  std::u16string_view conditionName,
                                                  ComPtr<EventCondition>& out) {
    out.Reset();
    const RegisteredCondition* condition = FindRegisteredCondition(conditionName);
    if (!condition) return E_INVALIDARG;
    try {
        // Held from the lookup to the insertion, so two callers asking for the same pair cannot
        // both create a condition.
        CWriteLock lock(m_lock);
        ConditionsByName& byName = m_conditions[std::u16string(source)];
        auto it = byName.find(conditionName);
        if (it != byName.end()) {
            out = it->second;
            return S_FALSE;
        }
        HRESULT hr = CreateRefCounted(out, this, *condition, std::u16string(source),
                                      std::u16string(area), m_nextCookie);
        if (FAILED(hr)) return hr;
        EnterSourceLocked(source, area);
        byName.emplace(std::u16string(conditionName), out);
        // Advanced only after the condition is entered, so a failed creation uses up no cookie.
        ++m_nextCookie;
        return S_OK;
    } catch (const std::bad_alloc&) {
        // The condition may already be in out when entering it runs out of memory; the caller must
        // not receive one that is not in the map.
        out.Reset();
        return E_OUTOFMEMORY;
    }
}

ComPtr<EventCondition> AlarmEventComponent::FindEventCondition(std::u16string_view source,
                                                               std::u16string_view conditionName) {
    CReadLock lock(m_lock);
    // find() rather than [], which would insert an entry for an unknown source while only the read
    // lock is held.
    auto bySource = m_conditions.find(source);
    if (bySource == m_conditions.end()) return nullptr;
    auto it = bySource->second.find(conditionName);
    return it == bySource->second.end() ? nullptr : it->second;
}

std::vector<ComPtr<EventCondition>> AlarmEventComponent::GetEventConditions() {
    CReadLock lock(m_lock);
    std::vector<ComPtr<EventCondition>> all;
    for (const auto& [source, byName] : m_conditions)
        for (const auto& [name, condition] : byName) all.push_back(condition);
    return all;
}

// --- the area tree ---

// Enters every area on the path (each under its parent) and the source under its own area.
void AlarmEventComponent::EnterSourceLocked(std::u16string_view source, std::u16string_view area) {
    size_t start = 0;
    while (!area.empty()) {
        const size_t dot = area.find(u'.', start);
        const size_t end = dot == std::u16string_view::npos ? area.size() : dot;
        // The parent is the path before the dot that precedes start. For "Plant.Unit1" the first
        // pass enters "Plant" under "", and the second, with start at 6, enters "Unit1" under
        // "Plant".
        const std::u16string_view parent = area.substr(0, start == 0 ? 0 : start - 1);
        m_areas[std::u16string(parent)].areas.emplace(area.substr(start, end - start));
        if (dot == std::u16string_view::npos) break;
        start = dot + 1;
    }
    m_areas[std::u16string(area)].sources.emplace(NameBelowArea(source, area));
}

bool AlarmEventComponent::ListAreas(std::u16string_view areaPath,
                                    std::vector<std::u16string>& names) {
    names.clear();
    CReadLock lock(m_lock);
    auto it = m_areas.find(areaPath);
    // The root exists even before a source has been entered, so an empty path succeeds with no
    // names while an unknown area fails.
    if (it == m_areas.end()) return areaPath.empty();
    names.assign(it->second.areas.begin(), it->second.areas.end());
    return true;
}

bool AlarmEventComponent::ListSources(std::u16string_view areaPath,
                                      std::vector<std::u16string>& names) {
    names.clear();
    CReadLock lock(m_lock);
    auto it = m_areas.find(areaPath);
    if (it == m_areas.end()) return areaPath.empty();
    names.assign(it->second.sources.begin(), it->second.sources.end());
    return true;
}

// --- subscriptions ---

void AlarmEventComponent::AddSubscription(COPCEventSubscription* subscription) {
    CWriteLock lock(m_subscriptionLock);
    // The list holds plain pointers and keeps no subscription alive, so each must be removed
    // before it is destroyed.
    m_subscriptions.push_back(subscription);
}

void AlarmEventComponent::RemoveSubscription(COPCEventSubscription* subscription) {
    CWriteLock lock(m_subscriptionLock);
    std::erase(m_subscriptions, subscription);
}

void AlarmEventComponent::Deliver(const EventPtr& event) {
    // RemoveSubscription needs the write lock and so waits for this loop, which keeps the listed
    // pointers valid while the event is handed out.
    CReadLock lock(m_subscriptionLock);
    for (COPCEventSubscription* subscription : m_subscriptions) subscription->Deliver(event);
}

void AlarmEventComponent::NoteUpdate(const FILETIME& time) {
    CWriteLock lock(m_lock);
    m_lastUpdate = time;
}

FILETIME AlarmEventComponent::GetLastUpdateTime() {
    CReadLock lock(m_lock);
    return m_lastUpdate;
}

OPCHANDLE AlarmEventComponent::NextGroupClientHandle() {
    // The counter is atomic, so monitors can draw distinct handles without taking a lock; Start
    // sets it back to 1.
    return m_nextGroupHandle++;
}
