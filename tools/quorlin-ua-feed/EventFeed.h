// EventFeed: the feed's event subscription (all events, every attribute) whose events go out as
// ae lines, and the condition calls of the event server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/opc/opcae.h"
#include "tools/quorlin-ua-feed/FeedWriter.h"
#include "tools/quorlin/ClientSubscription.h"

struct AckEntry {
    std::string source;
    std::string condition;
    FILETIME activeTime{};
    DWORD cookie = 0;
};

// Used from the main thread only; the sink's callbacks go straight to the writer.
class EventFeed {
  public:
    EventFeed(IOPCEventServer* server, FeedWriter& writer) : m_server(server), m_writer(writer) {}

    // Creates, filters, selects, advises and activates the subscription, as quorlin events
    // does; S_OK at once when it is running already. On failure names the call.
    HRESULT Start(std::string* call);
    // CONNECT_E_NOCONNECTION before Start.
    HRESULT Refresh();
    HRESULT Ack(const std::string& acknowledger, const std::string& comment,
                const std::vector<AckEntry>& entries, std::vector<HRESULT>* errors);
    // The state record as quorlin --json condition prints it (no attributes asked).
    HRESULT ConditionStateJson(const std::string& source, const std::string& condition,
                               std::string* json);

  private:
    ComPtr<IOPCEventServer> m_server;
    FeedWriter& m_writer;
    std::unique_ptr<ClientSubscription> m_subscription;
};
