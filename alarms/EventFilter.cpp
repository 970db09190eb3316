// EventFilter: the checks of SetFilter and the test every event passes.
#include "alarms/EventFilter.h"

#include <algorithm>

#include "alarms/AlarmEventComponent.h"
#include "alarms/EventCategories.h"
#include "opcda/match_pattern.h"

namespace {

bool ListComplete(DWORD count, const LPWSTR* list) {
    // With a count of 0 the list pointer is not looked at and may be null.
    if (count == 0) return true;
    return list && std::all_of(list, list + count, [](LPWSTR entry) { return entry != nullptr; });
}

using NameLister = bool (AlarmEventComponent::*)(std::u16string_view, std::vector<std::u16string>&);

// An entry names something when its last name, as a pattern, matches one of the names the
// server lists at the entry's parent path.
bool EntryNamesSomething(AlarmEventComponent& component, NameLister list, std::u16string_view entry,
                         bool caseSensitive) {
    // Splits at the last dot: "Plant.Unit1.Tank*" gives the parent "Plant.Unit1" and the pattern
    // "Tank*". Without a dot the parent is empty and the whole entry is the pattern.
    const size_t dot = entry.rfind(u'.');
    const std::u16string_view parent =
        dot == entry.npos ? std::u16string_view() : entry.substr(0, dot);
    const std::u16string_view last = dot == entry.npos ? entry : entry.substr(dot + 1);
    std::vector<std::u16string> names;
    // A lister that returns false makes the entry count as naming nothing, so the filter is
    // refused.
    if (!(component.*list)(parent, names)) return false;
    return std::any_of(names.begin(), names.end(), [&](const std::u16string& name) {
        return MatchPattern(name, last, caseSensitive);
    });
}

HRESULT TakeEntries(AlarmEventComponent& component, NameLister list, DWORD count,
                    const LPWSTR* entries, bool caseSensitive, std::vector<std::u16string>& out) {
    // Relies on CheckArguments having ruled out null entries. Entries before a bad one are already
    // in out, which does no harm because Build passes the lists of a local filter.
    for (DWORD i = 0; i < count; ++i) {
        std::u16string_view entry(entries[i]);
        if (!EntryNamesSomething(component, list, entry, caseSensitive)) return E_INVALIDARG;
        // The full entry is kept, not just its last name, since Passes matches it against the
        // event's whole area or source.
        out.emplace_back(entry);
    }
    return S_OK;
}

}  // namespace

HRESULT EventFilter::CheckArguments(const EventFilterRequest& request) {
    // At least one type bit is needed, and a bit outside OPC_ALL_EVENTS is refused even next to
    // valid ones.
    if (request.eventTypes == 0 || (request.eventTypes & ~OPC_ALL_EVENTS) != 0) return E_INVALIDARG;
    if (request.numCategories != 0 && !request.categories) return E_INVALIDARG;
    if (!ListComplete(request.numAreas, request.areas)) return E_INVALIDARG;
    if (!ListComplete(request.numSources, request.sources)) return E_INVALIDARG;
    if (request.highSeverity > kMaxSeverity) return E_INVALIDARG;
    // Together with the check above this gives 1 <= low <= high <= kMaxSeverity: low 500 with high
    // 300 is refused, and equal bounds are allowed.
    if (request.lowSeverity == 0 || request.lowSeverity > request.highSeverity) return E_INVALIDARG;
    return S_OK;
}

HRESULT EventFilter::Build(const EventFilterRequest& request, AlarmEventComponent& component,
                           bool caseSensitive, EventFilter& out) {
    // Filled aside and moved to out only at the end, so a request that fails halfway leaves the
    // caller's filter as it was.
    EventFilter filter;
    filter.m_eventTypes = request.eventTypes;
    filter.m_lowSeverity = request.lowSeverity;
    filter.m_highSeverity = request.highSeverity;
    filter.m_caseSensitive = caseSensitive;
    for (DWORD i = 0; i < request.numCategories; ++i) {
        if (!FindEventCategory(request.categories[i])) return E_INVALIDARG;
        filter.m_categories.push_back(request.categories[i]);
    }
    HRESULT hr = TakeEntries(component, &AlarmEventComponent::ListAreas, request.numAreas,
                             request.areas, caseSensitive, filter.m_areas);
    if (FAILED(hr)) return hr;
    hr = TakeEntries(component, &AlarmEventComponent::ListSources, request.numSources,
                     request.sources, caseSensitive, filter.m_sources);
    if (FAILED(hr)) return hr;
    out = std::move(filter);
    return S_OK;
}

// The criteria are joined by AND, the entries within one list by OR. An empty category, area or
// source list sets no limit.
bool EventFilter::Passes(const Event& event) const {
    if ((event.eventType & m_eventTypes) == 0) return false;
    if (!m_categories.empty() &&
        std::find(m_categories.begin(), m_categories.end(), event.category) == m_categories.end())
        return false;
    if (m_lowSeverity != 0 && m_lowSeverity > event.severity) return false;
    // Both bounds are inclusive: with 300 to 700, severities 300 and 700 pass, 299 and 701 do not.
    if (event.severity > m_highSeverity) return false;
    if (!m_areas.empty() && !MatchesAny(m_areas, event.area)) return false;
    return m_sources.empty() || MatchesAny(m_sources, event.source);
}

bool EventFilter::MatchesAny(const std::vector<std::u16string>& patterns,
                             std::u16string_view name) const {
    // Uses the case rule stored by Build, the same one the entries were checked with.
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::u16string& pattern) {
        return MatchPattern(name, pattern, m_caseSensitive);
    });
}
