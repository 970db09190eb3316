// EventCondition: the state of one OPC condition of one source (the tag's item ID and a
// registered condition), changed by its alarm evaluator and acknowledged by clients; each change
// bracket that changes something becomes one condition event.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/Event.h"
#include "alarms/EventCategories.h"
#include "common/locks.h"
#include "engine/RefCounted.h"

class AlarmEventComponent;

// Update brackets: BeginUpdate takes the condition's lock and EndUpdate gives it back, so a
// bracket is atomic against acknowledgement and readers. Brackets nest; the setters record what
// they change in the change mask (a setter that changes nothing sets no bit); when the outermost
// bracket closes with a non-zero mask, the condition builds one event under its lock and hands
// it to the component after releasing the lock (AlarmEventComponent::Deliver), so no client
// callback ever runs under a condition lock. A setter called outside a bracket is its own
// bracket.
//
// Created by AlarmEventComponent::CreateEventCondition; the component keeps a plain pointer
// back, valid for the condition's life (the component outlives its conditions).
class EventCondition : public RefCounted {
  public:
    EventCondition(AlarmEventComponent* component, const RegisteredCondition& condition,
                   std::u16string source, std::u16string area, DWORD cookie);

    const std::u16string& GetSource() const { return m_source; }
    const std::u16string& GetArea() const { return m_area; }
    std::u16string_view GetConditionName() const { return m_condition.name; }
    DWORD GetCookie() const { return m_cookie; }

    // --- what the alarm evaluators call ---
    void BeginUpdate();
    void EndUpdate();
    void SetCategory(DWORD category);
    // Stored; applied at once as SetInactive does while the condition is inactive.
    void SetDefaults(DWORD severity, bool normalMessageEnabled, std::u16string_view normalMessage);
    // E_INVALIDARG for a name that is not a sub-condition of the registered condition.
    HRESULT SetSubConditionDefinition(std::u16string_view name, std::u16string_view text);
    HRESULT SetSubConditionSeverity(std::u16string_view name, DWORD severity);
    HRESULT SetSubConditionMessage(std::u16string_view name, std::u16string_view text);
    void SetAckRequired(bool required);
    // With acknowledgement required the condition becomes unacknowledged; it becomes active with
    // the sub-condition's severity and message. E_INVALIDARG for an unknown sub-condition.
    HRESULT SetActive(std::u16string_view subCondition, const FILETIME& time);
    // SetActive of the single sub-condition "Default".
    HRESULT SetActiveSingle(const FILETIME& time);
    void SetInactive(const FILETIME& time);
    void SetQuality(WORD quality, const FILETIME& time);
    void SetEventTime(const FILETIME& time);
    // An empty variant clears the attribute's value.
    HRESULT SetAttribute(DWORD id, const VARIANT& value);

    // --- what the event server calls ---
    // IOPCEventServer::AckCondition for this condition: OPC_S_ALREADYACKED (nothing changes),
    // OPC_E_INVALIDTIME for another active time, E_INVALIDARG for another cookie, else S_OK and
    // one event with the acknowledgement bit.
    HRESULT Acknowledge(std::u16string_view acknowledger, std::u16string_view comment,
                        const FILETIME& activeTime, DWORD cookie);
    // Refresh takes the conditions that are active or unacknowledged.
    bool IsActiveOrUnacknowledged();
    // The condition's current event, as a refresh sends it.
    EventPtr MakeRefreshEvent();
    // GetConditionState: fills state (strings and arrays from the COM task allocator) with the
    // asked attributes' values in the order of ids, VT_EMPTY where the condition holds none.
    HRESULT GetState(DWORD count, const DWORD* ids, OPCCONDITIONSTATE& state);

  protected:
    ~EventCondition() override;

  private:
    struct SubCondition {
        std::u16string definition;
        DWORD severity = 0;
        std::u16string message;
    };

    EventPtr MakeEventLocked(WORD changeMask);
    void Change(WORD bit);
    // The setters' common part: store and record a change when the value differs.
    void SetActiveLocked(bool active);
    void SetAcknowledgedLocked(bool acknowledged);
    void SetSeverityLocked(DWORD severity);
    void SetMessageLocked(std::u16string_view message);
    // The defaults an inactive condition shows (SetInactive, SetDefaults).
    void ApplyInactiveDefaultsLocked();
    WORD StateLocked() const;
    HRESULT FillStateLocked(DWORD count, const DWORD* ids, OPCCONDITIONSTATE& state);

    AlarmEventComponent* const m_component;
    const RegisteredCondition& m_condition;
    const std::u16string m_source;
    const std::u16string m_area;
    const DWORD m_cookie;

    CriticalSection m_lock;  // held from BeginUpdate to EndUpdate and by every member
    DWORD m_category = 0;
    bool m_enabled = true;
    bool m_active = false;
    bool m_acknowledged = true;
    WORD m_quality = 0xC0;
    std::u16string m_subConditionName;
    DWORD m_severity = 0;
    std::u16string m_message;
    bool m_ackRequired = false;
    DWORD m_defaultSeverity = 0;
    bool m_normalMessageEnabled = false;
    std::u16string m_normalMessage;
    std::map<std::u16string, SubCondition, std::less<>> m_subConditions;
    std::vector<EventAttribute> m_attributes;  // in the order first set
    FILETIME m_lastActiveTime{};
    FILETIME m_lastInactiveTime{};
    FILETIME m_ackTime{};
    FILETIME m_eventTime{};
    std::u16string m_acknowledgerId;
    std::u16string m_ackComment;
    WORD m_changeMask = 0;
    WORD m_lastChangeMask = 0;
    int m_nesting = 0;
};
