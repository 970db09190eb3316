// FeedSession: the feed's objects on the server (the DA server object and the event server, the
// groups by rate, the read group, the event subscription) and the requests that use them.
#pragma once

#include <string>

#include "platform/com/ComPtr.h"
#include "platform/opc/opcae.h"
#include "platform/opc/opcda.h"
#include "tools/quorlin-ua-feed/EventFeed.h"
#include "tools/quorlin-ua-feed/FeedProtocol.h"
#include "tools/quorlin-ua-feed/FeedWriter.h"
#include "tools/quorlin-ua-feed/RateGroups.h"
#include "tools/quorlin-ua-feed/ReadGroup.h"
#include "tools/quorlin/DataCallbackSink.h"

// Used from the main thread only. The writer must outlive the session: the sinks write to it.
class FeedSession {
  public:
    FeedSession(IOPCServer* server, IOPCEventServer* eventServer, FeedWriter& writer);

    // Executes the request and posts its reply.
    void Handle(const feed::Request& request);
    // A GetStatus call, the server's sign of life; when it fails the server is lost.
    HRESULT Probe();
    // The result that told that the server is gone, S_OK while it is there.
    HRESULT Lost() const { return m_lost; }

  private:
    void Status(const feed::Request& request, feed::Reply& reply);
    void Browse(const feed::Request& request, feed::Reply& reply);
    void Subscribe(const feed::Request& request, feed::Reply& reply);
    void Unsubscribe(const feed::Request& request, feed::Reply& reply);
    void Read(const feed::Request& request, feed::Reply& reply);
    void Write(const feed::Request& request, feed::Reply& reply);
    void Events(const feed::Request& request, feed::Reply& reply);
    void Refresh(const feed::Request& request, feed::Reply& reply);
    void Ack(const feed::Request& request, feed::Reply& reply);
    void ConditionState(const feed::Request& request, feed::Reply& reply);

    ComPtr<IOPCServer> m_server;
    FeedWriter& m_writer;
    ComPtr<DataCallbackSink> m_dataSink;
    RateGroups m_rateGroups;
    ReadGroup m_readGroup;
    EventFeed m_events;
    HRESULT m_lost = S_OK;
};
