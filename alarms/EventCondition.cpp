// EventCondition: update brackets, transitions, acknowledgement and the condition-state record.
#include "alarms/EventCondition.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "alarms/AlarmEventComponent.h"
#include "platform/com/task_allocator.h"
#include "platform/opc/opcae.h"
#include "platform/win32/clock.h"

namespace {

// A setter called outside a bracket is its own bracket.
class UpdateScope {
  public:
    explicit UpdateScope(EventCondition& condition) : m_condition(condition) {
        m_condition.BeginUpdate();
    }
    // Runs on every return path, so a setter that leaves early with an error still releases the
    // lock. For an outermost bracket the event is delivered here, before the setter's caller gets
    // control back.
    ~UpdateScope() { m_condition.EndUpdate(); }
    // A copy would call EndUpdate a second time for one BeginUpdate and upset the nesting count.
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

  private:
    EventCondition& m_condition;
};

bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// A copy for the client to free with CoTaskMemFree; null without memory.
LPWSTR CopyToTaskMemory(std::u16string_view text) {
    // The extra element holds the terminator: "HI" takes (2 + 1) * 2 = 6 bytes. An empty text
    // still gets a one-element block, so a null result means that memory ran out.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!copy) return nullptr;
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    return copy;
}

// A zeroed array of n elements from the task allocator; null without memory.
template <class T>
T* AllocateArray(DWORD n) {
    // At least one element is requested, so that n = 0 also gives a non-null array and callers can
    // read null as out of memory.
    auto* array = static_cast<T*>(CoTaskMemAlloc(std::max<DWORD>(n, 1) * sizeof(T)));
    if (array) std::memset(static_cast<void*>(array), 0, std::max<DWORD>(n, 1) * sizeof(T));
    return array;
}

// Entries may be null, as after a fill that stopped halfway, since CoTaskMemFree ignores null. n
// must be the length the array was allocated with.
void FreeStrings(LPWSTR* strings, DWORD n) {
    if (!strings) return;
    for (DWORD i = 0; i < n; ++i) CoTaskMemFree(strings[i]);
    CoTaskMemFree(strings);
}

// Frees what a fill left behind and zeroes the record (its pointers start null).
void FreeConditionState(OPCCONDITIONSTATE& state) {
    for (LPWSTR text : {state.szActiveSubCondition, state.szASCDefinition, state.szASCDescription,
                        state.szAcknowledgerID, state.szComment})
        CoTaskMemFree(text);
    FreeStrings(state.pszSCNames, state.dwNumSCs);
    FreeStrings(state.pszSCDefinitions, state.dwNumSCs);
    FreeStrings(state.pszSCDescriptions, state.dwNumSCs);
    CoTaskMemFree(state.pdwSCSeverities);
    if (state.pEventAttributes) {
        // Slots that were not reached are still zeroed, thus VT_EMPTY, and clearing those does
        // nothing.
        for (DWORD i = 0; i < state.dwNumEventAttrs; ++i) VariantClear(&state.pEventAttributes[i]);
        CoTaskMemFree(state.pEventAttributes);
    }
    CoTaskMemFree(state.pErrors);
    std::memset(&state, 0, sizeof state);
}

// A null category, which is what an unset or unknown category ID gives, lists no attribute at all.
bool CategoryLists(const EventCategory* category, DWORD id) {
    return category && std::any_of(category->attributes.begin(), category->attributes.end(),
                                   [id](const EventAttributeInfo& a) { return a.id == id; });
}

}  // namespace

EventCondition::EventCondition(AlarmEventComponent* component, const RegisteredCondition& condition,
                               std::u16string source, std::u16string area, DWORD cookie)
    : m_component(component),
      m_condition(condition),
      m_source(std::move(source)),
      m_area(std::move(area)),
      m_cookie(cookie) {
    // The map gets its full set of keys here. The setters only look names up and never add one,
    // which lets FillStateLocked use the result of find without a check.
    for (std::u16string_view name : m_condition.subConditions)
        m_subConditions.emplace(std::u16string(name), SubCondition{});
    if (m_condition.IsSingleState()) m_subConditionName = kSubConditionDefault;
}

EventCondition::~EventCondition() = default;

// --- brackets ---

void EventCondition::BeginUpdate() {
    EnterCriticalSection(&static_cast<CRITICAL_SECTION&>(m_lock));
    // Only the outermost bracket starts a fresh mask; a nested one must keep the bits its outer
    // bracket has already collected.
    if (m_nesting++ == 0) m_changeMask = 0;
}

void EventCondition::EndUpdate() {
    // Declared outside the locked part so that the finished event survives the release of the lock
    // and can be delivered after it.
    EventPtr event;
    // A caller that brackets SetActive and SetQuality takes the nesting 0, 1, 2, 1, 2, 1, 0. Only
    // the last step builds an event, which carries the bits of both calls.
    if (--m_nesting == 0 && m_changeMask != 0) {
        // Kept for MakeRefreshEvent. A bracket that changed nothing does not get here, so the mask
        // of the last real change stays.
        m_lastChangeMask = m_changeMask;
        try {
            event = MakeEventLocked(m_changeMask);
        } catch (const std::bad_alloc&) {
            // The state changed all the same; a refresh still shows it.
        }
    }
    LeaveCriticalSection(&static_cast<CRITICAL_SECTION&>(m_lock));
    if (event) m_component->Deliver(event);
}

void EventCondition::Change(WORD bit) {
    m_changeMask |= bit;
}

// The lock must be held. Everything is copied into a new Event, so later changes to the condition
// do not alter one already handed out. The fields show the state when the bracket closes, not the
// state at each setter.
EventPtr EventCondition::MakeEventLocked(WORD changeMask) {
    auto event = std::make_shared<Event>();
    event->source = m_source;
    event->area = m_area;
    event->time = m_eventTime;
    event->message = m_message;
    event->eventType = OPC_CONDITION_EVENT;
    event->category = m_category;
    event->severity = m_severity;
    // The acknowledger is the actor of the acknowledgement's event.
    if ((changeMask & OPC_CHANGE_ACK_STATE) && m_acknowledged) event->actorId = m_acknowledgerId;
    event->conditionName = m_condition.name;
    event->subConditionName = m_subConditionName;
    event->changeMask = changeMask;
    event->newState = StateLocked();
    event->quality = m_quality;
    event->ackRequired = m_ackRequired;
    // Acknowledge compares the client's active time and cookie with these two values, so they must
    // come from the same members it checks.
    event->activeTime = m_lastActiveTime;
    event->cookie = m_cookie;
    event->attributes = m_attributes;
    return event;
}

WORD EventCondition::StateLocked() const {
    return (m_enabled ? OPC_CONDITION_ENABLED : 0) | (m_active ? OPC_CONDITION_ACTIVE : 0) |
           (m_acknowledged ? OPC_CONDITION_ACKED : 0);
}

// --- setters ---

void EventCondition::SetActiveLocked(bool active) {
    // An equal value sets no bit, so repeating a state causes no event by itself. A bit once set
    // stays for the bracket, even if the value is changed back before it closes.
    if (m_active == active) return;
    m_active = active;
    Change(OPC_CHANGE_ACTIVE_STATE);
}

void EventCondition::SetAcknowledgedLocked(bool acknowledged) {
    if (m_acknowledged == acknowledged) return;
    m_acknowledged = acknowledged;
    Change(OPC_CHANGE_ACK_STATE);
}

void EventCondition::SetSeverityLocked(DWORD severity) {
    if (m_severity == severity) return;
    m_severity = severity;
    Change(OPC_CHANGE_SEVERITY);
}

void EventCondition::SetMessageLocked(std::u16string_view message) {
    if (m_message == message) return;
    m_message = message;
    Change(OPC_CHANGE_MESSAGE);
}

void EventCondition::ApplyInactiveDefaultsLocked() {
    // A default severity of 0 means that there is none: the severity of the last activation stays.
    // The message has a flag of its own, so an empty normal message can still be applied.
    if (m_defaultSeverity != 0) SetSeverityLocked(m_defaultSeverity);
    if (m_normalMessageEnabled) SetMessageLocked(m_normalMessage);
}

void EventCondition::SetCategory(DWORD category) {
    UpdateScope scope(*this);
    // Sets no change bit, so this alone sends nothing; the next event carries the new category.
    m_category = category;
}

void EventCondition::SetDefaults(DWORD severity, bool normalMessageEnabled,
                                 std::u16string_view normalMessage) {
    UpdateScope scope(*this);
    m_defaultSeverity = severity;
    m_normalMessageEnabled = normalMessageEnabled;
    m_normalMessage = normalMessage;
    // While the condition is active its sub-condition's severity and message must stay, so the new
    // defaults wait for SetInactive.
    if (!m_active) ApplyInactiveDefaultsLocked();
}

HRESULT EventCondition::SetSubConditionDefinition(std::u16string_view name,
                                                  std::u16string_view text) {
    UpdateScope scope(*this);
    auto it = m_subConditions.find(name);
    if (it == m_subConditions.end()) return E_INVALIDARG;
    it->second.definition = text;
    return S_OK;
}

HRESULT EventCondition::SetSubConditionSeverity(std::u16string_view name, DWORD severity) {
    UpdateScope scope(*this);
    auto it = m_subConditions.find(name);
    if (it == m_subConditions.end()) return E_INVALIDARG;
    // Only stored: the condition's own severity follows at the next SetActive, whereas GetState
    // reports the new value at once.
    it->second.severity = severity;
    return S_OK;
}

HRESULT EventCondition::SetSubConditionMessage(std::u16string_view name, std::u16string_view text) {
    UpdateScope scope(*this);
    auto it = m_subConditions.find(name);
    if (it == m_subConditions.end()) return E_INVALIDARG;
    it->second.message = text;
    return S_OK;
}

void EventCondition::SetAckRequired(bool required) {
    UpdateScope scope(*this);
    // Read by the next SetActive; the current acknowledgement state is left as it is.
    m_ackRequired = required;
}

HRESULT EventCondition::SetActive(std::u16string_view subCondition, const FILETIME& time) {
    UpdateScope scope(*this);
    auto it = m_subConditions.find(subCondition);
    // Checked before anything is modified, so an unknown name leaves the condition untouched.
    if (it == m_subConditions.end()) return E_INVALIDARG;
    if (m_ackRequired) SetAcknowledgedLocked(false);
    // A move between sub-conditions of an active condition (HI to HI_HI) is a change of its own,
    // so it reaches clients even when severity and message stay the same.
    if (m_active && m_subConditionName != subCondition) Change(OPC_CHANGE_SUBCONDITION);
    // Must come after the sub-condition test above, which needs the old active flag and old name.
    // A first activation at HI therefore reports the active-state bit without the sub-condition
    // bit.
    SetActiveLocked(true);
    // Moves on every call, even when the condition is already active, so an acknowledgement that
    // quotes the earlier time is then refused.
    m_lastActiveTime = time;
    m_subConditionName = subCondition;
    SetSeverityLocked(it->second.severity);
    SetMessageLocked(it->second.message);
    m_eventTime = time;
    return S_OK;
}

HRESULT EventCondition::SetActiveSingle(const FILETIME& time) {
    return SetActive(kSubConditionDefault, time);
}

void EventCondition::SetInactive(const FILETIME& time) {
    UpdateScope scope(*this);
    // The defaults and the active flag change within one bracket, so clients get a single event
    // for the return to normal. The acknowledged flag is not touched: an unacknowledged condition
    // stays in refreshes after it goes inactive.
    ApplyInactiveDefaultsLocked();
    m_eventTime = time;
    SetActiveLocked(false);
    m_lastInactiveTime = time;
    // The event is built when the scope closes, after this line, so it carries an empty
    // sub-condition name.
    m_subConditionName.clear();
}

void EventCondition::SetQuality(WORD quality, const FILETIME& time) {
    UpdateScope scope(*this);
    if (m_quality != quality) {
        m_quality = quality;
        Change(OPC_CHANGE_QUALITY);
    }
    // The time is stored even when the quality is the same; that alone sends no event.
    m_eventTime = time;
}

void EventCondition::SetEventTime(const FILETIME& time) {
    UpdateScope scope(*this);
    m_eventTime = time;
}

HRESULT EventCondition::SetAttribute(DWORD id, const VARIANT& value) {
    UpdateScope scope(*this);
    auto it = std::find_if(m_attributes.begin(), m_attributes.end(),
                           [id](const EventAttribute& a) { return a.id == id; });
    if (value.vt == VT_EMPTY) {
        // Erasing keeps the order of the others; an attribute set again later goes to the end.
        if (it != m_attributes.end()) m_attributes.erase(it);
        return S_OK;
    }
    if (it != m_attributes.end()) return it->value.CopyFrom(&value);
    try {
        // The value is copied into a local entry first, so a failed copy adds nothing to the list.
        // Attribute changes set no change bit and travel with the next event.
        EventAttribute attribute{id, {}};
        HRESULT hr = attribute.value.CopyFrom(&value);
        if (FAILED(hr)) return hr;
        m_attributes.push_back(std::move(attribute));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// --- the event server's side ---

HRESULT EventCondition::Acknowledge(std::u16string_view acknowledger, std::u16string_view comment,
                                    const FILETIME& activeTime, DWORD cookie) {
    // One bracket covers checks and changes, so an evaluator cannot reactivate the condition
    // between them. The SetAttribute call below nests inside it.
    UpdateScope scope(*this);
    // Tested first, so an acknowledged condition gives this answer whatever time or cookie is
    // passed. A condition that was never active counts as acknowledged too.
    if (m_acknowledged) return OPC_S_ALREADYACKED;
    // Ties the acknowledgement to one activation: a client that answers the 10:00 activation is
    // refused once SetActive has stored 10:05.
    if (!SameTime(activeTime, m_lastActiveTime)) return OPC_E_INVALIDTIME;
    if (cookie != m_cookie) return E_INVALIDARG;
    try {
        m_acknowledgerId = acknowledger;
        m_ackComment = comment;
        // Every category carries the comment as an attribute, so the acknowledgement's event does.
        const HRESULT hr = SetAttribute(kAttrAckComment, CVariant(comment));
        if (FAILED(hr)) return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    GetSystemTimeAsFileTime(&m_ackTime);
    m_eventTime = m_ackTime;
    // The event therefore reports that no acknowledgement is required, and a later SetActive asks
    // for one only after SetAckRequired(true).
    m_ackRequired = false;
    // Comes after the steps that can fail, since this sets the bit that triggers the event and
    // makes MakeEventLocked name the acknowledger as actor.
    SetAcknowledgedLocked(true);
    return S_OK;
}

bool EventCondition::IsActiveOrUnacknowledged() {
    CReadLock lock(m_lock);
    return m_active || !m_acknowledged;
}

EventPtr EventCondition::MakeRefreshEvent() {
    CReadLock lock(m_lock);
    // Repeats the mask of the last change, or 0 if there was none yet. The event is only returned;
    // nothing is delivered here.
    return MakeEventLocked(m_lastChangeMask);
}

HRESULT EventCondition::GetState(DWORD count, const DWORD* ids, OPCCONDITIONSTATE& state) {
    // Zeroed before the fill because the cleanup frees every pointer in the record. Pointers the
    // caller left in it are overwritten, not freed.
    std::memset(&state, 0, sizeof state);
    CReadLock lock(m_lock);
    const HRESULT hr = FillStateLocked(count, ids, state);
    if (FAILED(hr)) FreeConditionState(state);
    return hr;
}

HRESULT EventCondition::FillStateLocked(DWORD count, const DWORD* ids, OPCCONDITIONSTATE& state) {
    // An inactive condition's cleared name matches no key, so the empty SubCondition supplies
    // empty texts and severity 0.
    const auto active = m_subConditions.find(m_subConditionName);
    const SubCondition none;
    const SubCondition& asc = active == m_subConditions.end() ? none : active->second;
    state.wState = StateLocked();
    state.szActiveSubCondition = CopyToTaskMemory(m_subConditionName);
    state.szASCDefinition = CopyToTaskMemory(asc.definition);
    state.dwASCSeverity = asc.severity;
    state.szASCDescription = CopyToTaskMemory(asc.message);
    state.wQuality = m_quality;
    state.ftLastAckTime = m_ackTime;
    state.ftSubCondLastActive = m_lastActiveTime;
    state.ftCondLastActive = m_lastActiveTime;
    state.ftCondLastInactive = m_lastInactiveTime;
    state.szAcknowledgerID = CopyToTaskMemory(m_acknowledgerId);
    state.szComment = CopyToTaskMemory(m_ackComment);
    if (!state.szActiveSubCondition || !state.szASCDefinition || !state.szASCDescription ||
        !state.szAcknowledgerID || !state.szComment)
        return E_OUTOFMEMORY;

    const DWORD subConditions = static_cast<DWORD>(m_condition.subConditions.size());
    // The count is set before the arrays are allocated, because FreeConditionState needs it to
    // free their strings after a failure.
    state.dwNumSCs = subConditions;
    state.pszSCNames = AllocateArray<LPWSTR>(subConditions);
    state.pszSCDefinitions = AllocateArray<LPWSTR>(subConditions);
    state.pdwSCSeverities = AllocateArray<DWORD>(subConditions);
    state.pszSCDescriptions = AllocateArray<LPWSTR>(subConditions);
    if (!state.pszSCNames || !state.pszSCDefinitions || !state.pdwSCSeverities ||
        !state.pszSCDescriptions)
        return E_OUTOFMEMORY;
    for (DWORD i = 0; i < subConditions; ++i) {
        // Walks the registered list, not the map, whose sorted order would be HI, HI_HI, LO, LO_LO
        // instead of LO_LO, LO, HI, HI_HI.
        const std::u16string_view name = m_condition.subConditions[i];
        const SubCondition& sc = m_subConditions.find(name)->second;
        state.pszSCNames[i] = CopyToTaskMemory(name);
        state.pszSCDefinitions[i] = CopyToTaskMemory(sc.definition);
        state.pdwSCSeverities[i] = sc.severity;
        state.pszSCDescriptions[i] = CopyToTaskMemory(sc.message);
        if (!state.pszSCNames[i] || !state.pszSCDefinitions[i] || !state.pszSCDescriptions[i])
            return E_OUTOFMEMORY;
    }

    state.dwNumEventAttrs = count;
    state.pEventAttributes = AllocateArray<VARIANT>(count);  // zeroed: VT_EMPTY
    state.pErrors = AllocateArray<HRESULT>(count);
    if (!state.pEventAttributes || !state.pErrors) return E_OUTOFMEMORY;
    const EventCategory* category = FindEventCategory(m_category);
    for (DWORD i = 0; i < count; ++i) {
        // An ID outside the category fails only in its own slot; the call as a whole still returns
        // S_OK.
        if (!CategoryLists(category, ids[i])) {
            state.pErrors[i] = E_INVALIDARG;
            continue;
        }
        auto it = std::find_if(m_attributes.begin(), m_attributes.end(),
                               [id = ids[i]](const EventAttribute& a) { return a.id == id; });
        state.pErrors[i] = S_OK;
        // A listed attribute without a value keeps S_OK and VT_EMPTY. VariantCopy duplicates
        // strings, so the client's record stays independent of the condition.
        if (it != m_attributes.end() && FAILED(VariantCopy(&state.pEventAttributes[i], &it->value)))
            return E_OUTOFMEMORY;
    }
    return S_OK;
}
