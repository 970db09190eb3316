// AlarmEventComponent: the alarms-and-events component of a server instance as the event server
// runs it: registered conditions and categories, one event condition per alarm source, the
// alarm monitors and the event subscriptions.
#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/AlarmMonitors.h"
#include "alarms/Event.h"
#include "alarms/EventCondition.h"
#include "common/locks.h"
#include "host/AlarmEventComponentBase.h"
#include "platform/opc/opcda.h"

class COPCEventSubscription;

// Start (the first AE client of a server start) registers the conditions, creates the
// categories, then starts the alarm monitors, which create the event conditions of the alarm
// sources and attach them (AlarmMonitors::Start); Stop (the last AE client gone) stops the
// monitors and releases the conditions.
//
// Locks: m_lock (the base's) guards the conditions and the area tree; m_subscriptionLock the
// subscription list. Neither is held while a condition's lock is taken or a client is called:
// GetEventConditions hands out a snapshot.
class AlarmEventComponent : public AlarmEventComponentBase {
  public:
    using AlarmEventComponentBase::AlarmEventComponentBase;

    // The component behind the host's interface; null for another kind of component.
    static AlarmEventComponent* From(IServerComponent* component);

    HRESULT Start() override;
    HRESULT Stop() override;

    // --- event conditions ---
    // Makes the condition of (source, condition name) with a new cookie and enters it; area is
    // the source's folders joined by ".". E_INVALIDARG for a condition name that is not
    // registered; S_FALSE and the existing condition when the pair already has one.
    HRESULT CreateEventCondition(std::u16string_view source, std::u16string_view area,
                                 std::u16string_view conditionName, ComPtr<EventCondition>& out);
    // Null when the pair has no condition.
    ComPtr<EventCondition> FindEventCondition(std::u16string_view source,
                                              std::u16string_view conditionName);
    // Every condition, in stored order (by source, then condition name).
    std::vector<ComPtr<EventCondition>> GetEventConditions();

    // --- the area tree of the sources, for filter checks ---
    // The area names and the source names directly below an area path ("" is the root; areas
    // are joined by "."). False when the path names no area.
    bool ListAreas(std::u16string_view areaPath, std::vector<std::u16string>& names);
    bool ListSources(std::u16string_view areaPath, std::vector<std::u16string>& names);

    // --- subscriptions ---
    // A subscription enters at creation and leaves first thing in its destruction.
    void AddSubscription(COPCEventSubscription* subscription);
    void RemoveSubscription(COPCEventSubscription* subscription);
    // Hands an event to every active subscription (condition events, PublishEvent).
    void Deliver(const EventPtr& event);

    // When a subscription last called a client's OnEvent: the event server's last update time.
    void NoteUpdate(const FILETIME& time);
    FILETIME GetLastUpdateTime();

    // A client group handle for an alarm monitor's internal group (1, 2, ...).
    OPCHANDLE NextGroupClientHandle();

  private:
    using ConditionsByName = std::map<std::u16string, ComPtr<EventCondition>, std::less<>>;
    // The areas and the sources directly below one area path.
    struct AreaEntry {
        std::set<std::u16string, std::less<>> areas;
        std::set<std::u16string, std::less<>> sources;
    };

    void EnterSourceLocked(std::u16string_view source, std::u16string_view area);
    void ReleaseConditions();

    AlarmMonitors m_monitors;  // changed only by Start and Stop (under the module lock)
    std::map<std::u16string, ConditionsByName, std::less<>> m_conditions;  // by source
    std::map<std::u16string, AreaEntry, std::less<>> m_areas;              // by area path
    DWORD m_nextCookie = 1;
    FILETIME m_lastUpdate{};
    std::atomic<OPCHANDLE> m_nextGroupHandle{1};

    CriticalSection m_subscriptionLock;
    std::vector<COPCEventSubscription*> m_subscriptions;
};
