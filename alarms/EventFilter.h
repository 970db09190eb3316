// EventFilter: which events an event subscription passes on (event types, categories, severity
// range, areas, sources), with the checks a new filter goes through before it replaces the old.
#pragma once

#include <string>
#include <vector>

#include "alarms/Event.h"
#include "platform/opc/opcae.h"

class AlarmEventComponent;

// The arguments of IOPCEventSubscriptionMgt::SetFilter, as the client passed them.
struct EventFilterRequest {
    DWORD eventTypes = OPC_ALL_EVENTS;
    DWORD numCategories = 0;
    const DWORD* categories = nullptr;
    DWORD lowSeverity = 0;
    DWORD highSeverity = 1000;
    DWORD numAreas = 0;
    const LPWSTR* areas = nullptr;
    DWORD numSources = 0;
    const LPWSTR* sources = nullptr;
};

// Areas and sources are OPC wildcard patterns (opcda/match_pattern.h); the same matching serves
// the check of an entry against the event server's names and the test of each event.
class EventFilter {
  public:
    static constexpr DWORD kMaxSeverity = 1000;

    // Every event: all three event types, severities 0 to 1000, any category, area and source.
    EventFilter() = default;

    // E_INVALIDARG for an event-type mask that is 0 or holds other bits than the three types,
    // a list missing (or holding a null entry) for a non-zero count, a high severity above 1000,
    // or a low severity of 0 or above the high one.
    static HRESULT CheckArguments(const EventFilterRequest& request);
    // The filter of checked arguments. E_INVALIDARG for a category the server does not have,
    // and for an area or source entry that matches no area or source at its parent path (the
    // entry up to its last "."; the root when it has none).
    static HRESULT Build(const EventFilterRequest& request, AlarmEventComponent& component,
                         bool caseSensitive, EventFilter& out);

    bool Passes(const Event& event) const;

  private:
    bool MatchesAny(const std::vector<std::u16string>& patterns, std::u16string_view name) const;

    DWORD m_eventTypes = OPC_ALL_EVENTS;
    DWORD m_lowSeverity = 0;
    DWORD m_highSeverity = kMaxSeverity;
    std::vector<DWORD> m_categories;
    std::vector<std::u16string> m_areas;
    std::vector<std::u16string> m_sources;
    bool m_caseSensitive = false;
};
