// Bounded asynchronous callbacks.
#include "platform/dbus/SinkChannel.h"

#include <sdbus-c++/Error.h>

#include "common/trace_log.h"
#include "platform/dbus/BusEndpoint.h"
#include "platform/dbus/RemoteObject.h"
#include "platform/dbus/bus_names.h"
#include "platform/com/rpc_errors.h"

namespace dbus {

// Sends callbacks to a sink without waiting for it and limits how many may be unanswered. Send
// takes a slot and queues the call; the reply, an error or a failed send gives the slot back.
// Failed counts failures in a row, and at kMaxFailures the sink is dropped for good, with the
// exchange making sure that only one thread logs it.
void SinkChannel::State::Failed() {
    if (failures.fetch_add(1) + 1 < kMaxFailures || dropped.exchange(true)) return;
    TraceMessage("Callback sink " + sink + " does not answer; its callbacks are dropped (" +
                 std::to_string(skipped.load()) + " skipped before)");
}

SinkChannel::SinkChannel(RemoteObject& sink) : m_sink(sink) {
    m_state->sink = sink.Peer() + " " + sink.Path();
}

// S_OK means queued, not delivered; S_FALSE means this callback was skipped because the window is
// full.
HRESULT SinkChannel::Send(const char* opcInterface, const char* method,
                          std::function<void(sdbus::Message&)> build) {
    if (m_state->dropped) return RPC_E_DISCONNECTED;
    // The slot is taken before the test, so of two threads after the last one only one succeeds;
    // the other puts its count back.
    if (m_state->outstanding.fetch_add(1) >= kWindow) {
        m_state->outstanding.fetch_sub(1);
        m_state->skipped.fetch_add(1);
        return S_FALSE;
    }
    // The function holds the state and proxy itself and copies both names, because it runs later
    // on the outbox thread.
    m_sink.Bus().GetOutbox().Post([state = m_state, proxy = m_sink.Proxy(),
                                   name = std::string(kInterfacePrefix) + opcInterface,
                                   method = std::string(method), build = std::move(build)] {
        try {
            auto call = proxy->createMethodCall(name, method);
            build(call);
            proxy->callMethod(
                call,
                [state](sdbus::MethodReply&, const sdbus::Error* error) {
                    state->outstanding.fetch_sub(1);
                    if (error) {
                        state->Failed();
                    } else {
                        // An answer ends the run of failures, so scattered errors don't add up to
                        // a drop.
                        state->failures = 0;
                    }
                },
                kReplyTimeoutUs);
        } catch (...) {
            state->outstanding.fetch_sub(1);
            state->Failed();
        }
    });
    return S_OK;
}

}  // namespace dbus
