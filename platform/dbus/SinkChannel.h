// SinkChannel: callbacks to one sink in another process, sent without waiting.
#pragma once

#include <sdbus-c++/IProxy.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/win32/types.h"

namespace dbus {

class RemoteObject;

// A slow, hung or dead client never delays the caller (a group's update, the event server):
// a callback is queued for the sending thread and its reply is awaited there with a bound. At
// most kWindow callbacks are on their way; while the window is full further callbacks are
// skipped and counted. After kMaxFailures errors or time-outs in a row the sink is dropped:
// every later callback fails at once, and the trace says so with the count of skipped ones.
class SinkChannel {
  public:
    static constexpr int kWindow = 64;
    static constexpr uint64_t kReplyTimeoutUs = 5'000'000;
    static constexpr int kMaxFailures = 3;

    explicit SinkChannel(RemoteObject& sink);

    // build writes the call's arguments on the sending thread. S_OK when queued, S_FALSE when
    // skipped, RPC_E_DISCONNECTED when the sink was dropped.
    HRESULT Send(const char* opcInterface, const char* method,
                 std::function<void(sdbus::Message&)> build);

    uint64_t Skipped() const { return m_state->skipped.load(); }
    bool Dropped() const { return m_state->dropped.load(); }

  private:
    struct State {
        std::string sink;  // peer and path, for the trace
        std::atomic<int> outstanding{0};
        std::atomic<int> failures{0};
        std::atomic<bool> dropped{false};
        std::atomic<uint64_t> skipped{0};
        void Failed();
    };

    RemoteObject& m_sink;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace dbus
