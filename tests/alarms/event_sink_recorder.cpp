// EventSinkRecorder: copies of what a client sink receives, for the tests to look at.
#include "tests/alarms/event_sink_recorder.h"

#include <chrono>

namespace {

// Records what a subscription delivers and lets test threads wait for it. OnEvent turns each event
// into a RecordedEvent that owns its strings and attributes, appends the batch to m_calls and
// wakes the waiters; the readers return copies. m_lock guards the shared state, and m_changed
// serves both tests waiting for events and a delivery stopped by Hold.
std::u16string Text(LPCWSTR text) {
    return text ? std::u16string(text) : std::u16string();
}

RecordedEvent Copy(const ONEVENTSTRUCT& e) {
    RecordedEvent r;
    r.changeMask = e.wChangeMask;
    r.newState = e.wNewState;
    r.source = Text(e.szSource);
    r.time = e.ftTime;
    r.message = Text(e.szMessage);
    r.eventType = e.dwEventType;
    r.category = e.dwEventCategory;
    r.severity = e.dwSeverity;
    r.conditionName = Text(e.szConditionName);
    r.subConditionName = Text(e.szSubconditionName);
    r.quality = e.wQuality;
    r.ackRequired = e.bAckRequired;
    r.activeTime = e.ftActiveTime;
    r.cookie = e.dwCookie;
    for (DWORD i = 0; i < e.dwNumEventAttrs; ++i) r.attributes.emplace_back(e.pEventAttributes[i]);
    r.actorId = Text(e.szActorID);
    return r;
}

// Limits each wait, so a missing event or a forgotten Let ends a wait instead of hanging the run.
constexpr auto kBound = std::chrono::seconds(10);

}  // namespace

HRESULT EventSinkRecorder::OnEvent(OPCHANDLE hClientSubscription, BOOL bRefresh, BOOL bLastRefresh,
                                   DWORD dwCount, ONEVENTSTRUCT* pEvents) {
    RecordedCall call{hClientSubscription, bRefresh, bLastRefresh, {}};
    // Copied before the lock is taken, and before returning, since the structures belong to the
    // caller.
    for (DWORD i = 0; i < dwCount; ++i) call.events.push_back(Copy(pEvents[i]));
    std::unique_lock lock(m_lock);
    m_calls.push_back(std::move(call));
    m_changed.notify_all();
    // Returns at once unless held. While it waits the lock is released, so tests can read the
    // recorded call and use Let or SetResult; m_result is read afterwards.
    m_changed.wait_for(lock, kBound, [this] { return !m_held; });
    return m_result;
}

std::vector<RecordedCall> EventSinkRecorder::Calls() const {
    std::lock_guard lock(m_lock);
    return m_calls;
}

size_t EventSinkRecorder::CallCount() const {
    std::lock_guard lock(m_lock);
    return m_calls.size();
}

std::vector<RecordedEvent> EventSinkRecorder::Events() const {
    std::lock_guard lock(m_lock);
    std::vector<RecordedEvent> all;
    for (const RecordedCall& call : m_calls)
        all.insert(all.end(), call.events.begin(), call.events.end());
    return all;
}

bool EventSinkRecorder::WaitForCalls(size_t count) const {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, kBound, [&] { return m_calls.size() >= count; });
}

bool EventSinkRecorder::WaitForEvents(size_t count) const {
    std::unique_lock lock(m_lock);
    // False means that the time ran out with fewer events.
    return m_changed.wait_for(lock, kBound, [&] { return EventCountLocked() >= count; });
}

// The caller must hold m_lock; the wait above does so whenever it runs its predicate.
size_t EventSinkRecorder::EventCountLocked() const {
    size_t count = 0;
    for (const RecordedCall& call : m_calls) count += call.events.size();
    return count;
}

void EventSinkRecorder::SetResult(HRESULT result) {
    std::lock_guard lock(m_lock);
    m_result = result;
}

void EventSinkRecorder::Hold() {
    std::lock_guard lock(m_lock);
    m_held = true;
}

void EventSinkRecorder::Let() {
    std::lock_guard lock(m_lock);
    m_held = false;
    m_changed.notify_all();
}
