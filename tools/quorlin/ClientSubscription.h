// ClientSubscription: one event subscription of the client on the event server, with its filter,
// its returned attributes and, while advised, an event sink; released when it goes.
#pragma once

#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/IConnectionPoint.h"
#include "platform/opc/opcae.h"

// Used from the command's thread only; callbacks reach the sink, not this object.
class ClientSubscription {
  public:
    struct Settings {
        DWORD bufferTime = 0;
        DWORD maxSize = 0;
    };
    struct Filter {
        DWORD eventTypes = OPC_ALL_EVENTS;
        std::vector<DWORD> categories;
        DWORD lowSeverity = 1;
        DWORD highSeverity = 1000;
        std::vector<std::string> areas;
        std::vector<std::string> sources;
    };

    ClientSubscription() = default;
    ~ClientSubscription();
    ClientSubscription(const ClientSubscription&) = delete;
    ClientSubscription& operator=(const ClientSubscription&) = delete;

    // An inactive subscription: events that came before the filter and the returned attributes
    // are set would pass unfiltered and without attributes. OPC_S_INVALIDBUFFERTIME and
    // OPC_S_INVALIDMAXSIZE tell that the server revised the settings (RevisedBufferTime(),
    // RevisedMaxSize()).
    HRESULT Create(IOPCEventServer* server, const Settings& settings);
    HRESULT SetFilter(const Filter& filter);
    // Every attribute of every known category, so each event carries all of its category's;
    // on failure the category whose selection failed.
    HRESULT SelectAllAttributes(DWORD* failedCategory);
    // Advises sink to the subscription's IOPCEventSink connection point (until this goes).
    HRESULT Advise(IUnknown* sink);
    // Starts taking events, once the subscription is set up.
    HRESULT Activate();
    // A refresh for the advised sink.
    HRESULT Refresh();

    DWORD RevisedBufferTime() const { return m_revisedBufferTime; }
    DWORD RevisedMaxSize() const { return m_revisedMaxSize; }

  private:
    ComPtr<IOPCEventSubscriptionMgt> m_subscription;
    DWORD m_revisedBufferTime = 0;
    DWORD m_revisedMaxSize = 0;
    ComPtr<IConnectionPoint> m_connectionPoint;
    DWORD m_cookie = 0;
};
