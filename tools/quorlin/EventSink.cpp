// The event sink.
#include "tools/quorlin/EventSink.h"

#include <new>

#include "platform/win32/codepage.h"

namespace {

// Copies the events of a server callback into ReceivedEvent records and passes them to the handler
// in one call. Null texts become empty strings on the way, and exceptions become HRESULTs, since
// none may cross a COM call.
std::string Utf8(const WCHAR* text) {
    return text ? Utf16ToUtf8(text) : std::string();
}

}  // namespace

ReceivedEvent CopyEvent(const ONEVENTSTRUCT& e, bool refresh, bool lastRefresh) {
    ReceivedEvent r;
    r.source = Utf8(e.szSource);
    r.time = e.ftTime;
    r.message = Utf8(e.szMessage);
    r.eventType = e.dwEventType;
    r.category = e.dwEventCategory;
    r.severity = e.dwSeverity;
    r.condition = Utf8(e.szConditionName);
    r.subcondition = Utf8(e.szSubconditionName);
    r.changeMask = e.wChangeMask;
    r.newState = e.wNewState;
    r.quality = e.wQuality;
    r.ackRequired = e.bAckRequired != FALSE;
    r.activeTime = e.ftActiveTime;
    r.cookie = e.dwCookie;
    r.actor = Utf8(e.szActorID);
    // Without an array the attributes stay empty, whatever count the event states.
    if (e.pEventAttributes) {
        r.attributes.reserve(e.dwNumEventAttrs);
        for (DWORD i = 0; i < e.dwNumEventAttrs; ++i)
            r.attributes.emplace_back(e.pEventAttributes[i]);
    }
    r.refresh = refresh;
    r.lastRefresh = lastRefresh;
    return r;
}

HRESULT EventSink::OnEvent(OPCHANDLE, BOOL bRefresh, BOOL bLastRefresh, DWORD dwCount,
                           ONEVENTSTRUCT* pEvents) {
    // A call with no events is valid and still reaches the handler, which can learn from
    // lastRefresh alone that a refresh has ended.
    if (dwCount && !pEvents) return E_INVALIDARG;
    // The array is the server's: everything is copied before the handler runs.
    try {
        std::vector<ReceivedEvent> events;
        events.reserve(dwCount);
        for (DWORD i = 0; i < dwCount; ++i) {
            // The flags belong to the whole call, so each of its events gets the same two.
            events.push_back(CopyEvent(pEvents[i], bRefresh != FALSE, bLastRefresh != FALSE));
        }
        m_onEvent(events, bRefresh != FALSE, bLastRefresh != FALSE);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}
