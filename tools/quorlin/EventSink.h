// EventSink: the client's IOPCEventSink, handing each callback's events to the command that
// advised it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/oleaut/CVariant.h"
#include "platform/opc/opcae.h"

// One event of an OnEvent call, copied out of the server's array; texts in UTF-8, "" where the
// server gave none.
struct ReceivedEvent {
    std::string source;
    FILETIME time{};
    std::string message;
    DWORD eventType = 0;
    DWORD category = 0;
    DWORD severity = 0;
    std::string condition;
    std::string subcondition;
    WORD changeMask = 0;
    WORD newState = 0;
    WORD quality = 0;
    bool ackRequired = false;
    FILETIME activeTime{};
    DWORD cookie = 0;
    std::string actor;
    // In the order of the attributes selected for the event's category.
    std::vector<CVariant> attributes;
    // Of the call that brought the event.
    bool refresh = false;
    bool lastRefresh = false;
};

// The handler runs on the server's callback threads; the sink holds no state of its own, so it
// needs no lock, and the handler guards its own. The last call of a refresh may bring no events.
class EventSink final : public ComObject<EventSink, IOPCEventSink> {
  public:
    using Handler =
        std::function<void(std::vector<ReceivedEvent>& events, bool refresh, bool lastRefresh)>;

    explicit EventSink(Handler onEvent) : m_onEvent(std::move(onEvent)) {}

    HRESULT OnEvent(OPCHANDLE hClientSubscription, BOOL bRefresh, BOOL bLastRefresh, DWORD dwCount,
                    ONEVENTSTRUCT* pEvents) override;

  private:
    const Handler m_onEvent;
};

// The record of one event as the server sent it.
ReceivedEvent CopyEvent(const ONEVENTSTRUCT& event, bool refresh, bool lastRefresh);
