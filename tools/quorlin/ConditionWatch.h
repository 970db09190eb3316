// ConditionWatch: a subscription filtered to one source that follows the current event of one of
// its conditions, from a Refresh and from the events that arrive after it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/quorlin/ClientSubscription.h"
#include "tools/quorlin/EventSink.h"
#include "tools/quorlin/client_options.h"

// How long condition and ack wait for the condition's first event (--wait): a server instance
// that starts with this run evaluates its first values only after their update period.
DWORD FirstEventWait(const ClientOptions& options);

// Used from the command's thread only; the tracker behind it takes the sink's callbacks.
class ConditionWatch {
  public:
    ConditionWatch(std::string source, std::string condition);
    ~ConditionWatch();
    ConditionWatch(const ConditionWatch&) = delete;
    ConditionWatch& operator=(const ConditionWatch&) = delete;

    // Sets up and advises the subscription. On failure the name of the call that failed in call.
    HRESULT Start(IOPCEventServer* server, std::string* call);
    // Asks a Refresh and waits (bounded) for its end. When it brought no event of the condition,
    // waits up to waitMs for one: a server that has just started evaluates its first values only
    // after its update period.
    HRESULT Settle(DWORD waitMs, std::string* call);
    // The latest event of the condition, if any came.
    std::optional<ReceivedEvent> Current() const;
    // The event an acknowledgement brings (acknowledgement bit, acknowledged state), waited for
    // up to waitMs; empty when none came.
    std::optional<ReceivedEvent> WaitForAcknowledgement(DWORD waitMs) const;

  private:
    class Tracker;

    const std::string m_source;
    std::shared_ptr<Tracker> m_tracker;
    ClientSubscription m_subscription;
};
