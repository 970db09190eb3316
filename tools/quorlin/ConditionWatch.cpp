// Following one condition.
#include "tools/quorlin/ConditionWatch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The refresh task is queued at once; this bound only catches a server that never ends it.
constexpr auto kRefreshWait = std::chrono::seconds(10);
// Condition events need no batching: the shortest buffer time the server takes.
constexpr DWORD kBufferTime = 50;

// Item IDs compare without regard to ASCII case, as the server takes them by default.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// Keeps the latest event of the condition (by event time; the later arrival on a tie) and
// whether the refresh has ended. m_lock guards the fields below it.
class ConditionWatch::Tracker {
  public:
    Tracker(std::string source, std::string condition)
        : m_source(std::move(source)), m_condition(std::move(condition)) {}

    void OnEvents(const std::vector<ReceivedEvent>& events, bool lastRefresh) {
        std::lock_guard guard(m_lock);
        for (const ReceivedEvent& e : events) {
            if (e.eventType != OPC_CONDITION_EVENT || e.condition != m_condition ||
                !SameName(e.source, m_source)) {
                continue;
            }
            if (!m_latest || FileTimeToUInt64(e.time) >= FileTimeToUInt64(m_latest->time))
                m_latest = e;
        }
        if (lastRefresh) m_refreshEnded = true;
        m_changed.notify_all();
    }

    bool WaitForRefreshEnd() {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, kRefreshWait, [&] { return m_refreshEnded; });
    }
    void WaitForEvent(DWORD ms) {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, std::chrono::milliseconds(ms),
                           [&] { return m_latest.has_value(); });
    }
    std::optional<ReceivedEvent> WaitForAcknowledgement(DWORD ms) {
        std::unique_lock guard(m_lock);
        const bool came = m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] {
            return m_latest && (m_latest->changeMask & OPC_CHANGE_ACK_STATE) &&
                   (m_latest->newState & OPC_CONDITION_ACKED);
        });
        return came ? m_latest : std::nullopt;
    }
    std::optional<ReceivedEvent> Latest() const {
        std::lock_guard guard(m_lock);
        return m_latest;
    }

  private:
    const std::string m_source;
    const std::string m_condition;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<ReceivedEvent> m_latest;
    bool m_refreshEnded = false;
};

DWORD FirstEventWait(const ClientOptions& options) {
    // Over the bus too: a server instance that no other client holds starts with this run.
    return options.wait;
}

ConditionWatch::ConditionWatch(std::string source, std::string condition)
    : m_source(source), m_tracker(std::make_shared<Tracker>(source, std::move(condition))) {}

ConditionWatch::~ConditionWatch() = default;

HRESULT ConditionWatch::Start(IOPCEventServer* server, std::string* call) {
    *call = "CreateEventSubscription";
    HRESULT hr = m_subscription.Create(server, {.bufferTime = kBufferTime, .maxSize = 0});
    if (FAILED(hr)) return hr;
    *call = "SetFilter";
    // The source filter narrows what the server sends; the tracker still checks each event.
    ClientSubscription::Filter filter;
    filter.eventTypes = OPC_CONDITION_EVENT;
    filter.sources = {m_source};
    hr = m_subscription.SetFilter(filter);
    if (hr == E_INVALIDARG) *call = "SetFilter (is it an alarm source?)";
    if (FAILED(hr)) return hr;
    *call = "Advise of IOPCEventSink";
    ComPtr<EventSink> sink;
    hr = CreateComObject(
        sink, [tracker = m_tracker](std::vector<ReceivedEvent>& events, bool, bool lastRefresh) {
            tracker->OnEvents(events, lastRefresh);
        });
    if (SUCCEEDED(hr)) hr = m_subscription.Advise(sink->GetUnknown());
    if (FAILED(hr)) return hr;
    *call = "SetState (active)";
    return m_subscription.Activate();
}

HRESULT ConditionWatch::Settle(DWORD waitMs, std::string* call) {
    *call = "Refresh";
    const HRESULT hr = m_subscription.Refresh();
    if (FAILED(hr)) return hr;
    if (!m_tracker->WaitForRefreshEnd()) {
        *call = "Refresh (its last callback did not come within 10 s)";
        return E_ABORT;
    }
    if (!m_tracker->Latest() && waitMs) m_tracker->WaitForEvent(waitMs);
    return S_OK;
}

std::optional<ReceivedEvent> ConditionWatch::Current() const {
    return m_tracker->Latest();
}

std::optional<ReceivedEvent> ConditionWatch::WaitForAcknowledgement(DWORD waitMs) const {
    return m_tracker->WaitForAcknowledgement(waitMs);
}
