// The event subscription and the condition calls.
#include "tools/quorlin-ua-feed/EventFeed.h"

#include "platform/com/task_allocator.h"
#include "platform/win32/codepage.h"
#include "tools/quorlin-ua-feed/FeedProtocol.h"
#include "tools/quorlin/ConditionState.h"
#include "tools/quorlin/EventSink.h"
#include "tools/quorlin/client_options.h"
#include "tools/quorlin/condition_report.h"

HRESULT EventFeed::Start(std::string* call) {
    if (m_subscription) return S_OK;
    auto subscription = std::make_unique<ClientSubscription>();
    HRESULT hr = subscription->Create(
        m_server.Get(), {.bufferTime = kDefaultEventBufferTime, .maxSize = kDefaultEventMaxSize});
    *call = "CreateEventSubscription";
    if (FAILED(hr)) return hr;
    *call = "SetFilter";
    if (FAILED(hr = subscription->SetFilter({}))) return hr;
    DWORD category = 0;
    *call = "SelectReturnedAttributes";
    if (FAILED(hr = subscription->SelectAllAttributes(&category))) return hr;
    ComPtr<EventSink> sink;
    FeedWriter& writer = m_writer;
    hr = CreateComObject(
        sink, [&writer](std::vector<ReceivedEvent>& events, bool refresh, bool lastRefresh) {
            writer.Post(feed::AeEventJson(events, refresh, lastRefresh));
        });
    *call = "Advise of IOPCEventSink";
    if (SUCCEEDED(hr)) hr = subscription->Advise(sink->GetUnknown());
    if (FAILED(hr)) return hr;
    *call = "SetState (active)";
    if (FAILED(hr = subscription->Activate())) return hr;
    m_subscription = std::move(subscription);
    return S_OK;
}

HRESULT EventFeed::Refresh() {
    return m_subscription ? m_subscription->Refresh() : CONNECT_E_NOCONNECTION;
}

HRESULT EventFeed::Ack(const std::string& acknowledger, const std::string& comment,
                       const std::vector<AckEntry>& entries, std::vector<HRESULT>* errors) {
    std::u16string who = Utf8ToUtf16(acknowledger), text = Utf8ToUtf16(comment);
    std::vector<std::u16string> sources, conditions;
    std::vector<FILETIME> times;
    std::vector<DWORD> cookies;
    for (const AckEntry& e : entries) {
        sources.push_back(Utf8ToUtf16(e.source));
        conditions.push_back(Utf8ToUtf16(e.condition));
        times.push_back(e.activeTime);
        cookies.push_back(e.cookie);
    }
    std::vector<LPWSTR> sourcePointers, conditionPointers;
    for (size_t i = 0; i < entries.size(); ++i) {
        sourcePointers.push_back(sources[i].data());
        conditionPointers.push_back(conditions[i].data());
    }
    HRESULT* results = nullptr;
    const HRESULT hr = m_server->AckCondition(
        static_cast<DWORD>(entries.size()), who.data(), text.data(), sourcePointers.data(),
        conditionPointers.data(), times.data(), cookies.data(), &results);
    errors->assign(entries.size(), E_POINTER);
    for (size_t i = 0; i < entries.size(); ++i) {
        (*errors)[i] = FAILED(hr) ? hr : results ? results[i] : E_POINTER;
    }
    CoTaskMemFree(results);
    return hr;
}

HRESULT EventFeed::ConditionStateJson(const std::string& source, const std::string& condition,
                                      std::string* json) {
    ConditionState state;
    const HRESULT hr = state.Get(m_server.Get(), source, condition, {});
    const std::vector<DWORD> none;
    if (SUCCEEDED(hr)) *json = ::ConditionStateJson({source, condition, none}, state.Record());
    return hr;
}
