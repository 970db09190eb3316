// Callbacks to a sink in another process: a full window skips, a sink that keeps failing is
// dropped, and neither ever waits.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include "platform/dbus/BusEndpoint.h"
#include "platform/dbus/RemoteObject.h"
#include "platform/dbus/SinkChannel.h"
#include "platform/com/rpc_errors.h"
#include "platform/opc/opcda.h"
#include "tests/dbus/PrivateBus.h"
#include "tests/support/wait_until.h"

namespace {

class SinkChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.Started());
        server = dbus::BusEndpoint::Connect(bus.Address());
        server->StartLoop();
        // A client whose connection is on the bus; whether its loop runs decides if it answers.
        client = sdbus::createSessionBusConnectionWithAddress(bus.Address());
    }

    ComPtr<IUnknown> SinkAt(const std::string& path) {
        return server->Import(client->getUniqueName(), path, {IID_IOPCDataCallback});
    }

    static HRESULT Ping(dbus::SinkChannel& channel) {
        return channel.Send("IOPCDataCallback", "OnCancelComplete",
                            [](sdbus::Message& m) { m << uint32_t{1} << uint32_t{2}; });
    }

    PrivateBus bus;
    std::shared_ptr<dbus::BusEndpoint> server;
    std::unique_ptr<sdbus::IConnection> client;
};

TEST_F(SinkChannelTest, ASinkThatKeepsFailingIsDroppedAndLaterCallbacksFailAtOnce) {
    client->enterEventLoopAsync();  // it answers, but has no such object: an error each time
    ComPtr<IUnknown> sink = SinkAt("/no/such/sink");
    dbus::SinkChannel channel(*static_cast<dbus::RemoteObject*>(sink.Get()));
    for (int i = 0; i < dbus::SinkChannel::kMaxFailures; ++i) EXPECT_EQ(Ping(channel), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return channel.Dropped(); }));
    EXPECT_EQ(Ping(channel), RPC_E_DISCONNECTED);
    client->leaveEventLoop();
}

TEST_F(SinkChannelTest, AFullWindowSkipsFurtherCallbacksWithoutWaiting) {
    // The client never reads: no reply comes back before the bound.
    ComPtr<IUnknown> sink = SinkAt("/sink");
    dbus::SinkChannel channel(*static_cast<dbus::RemoteObject*>(sink.Get()));
    for (int i = 0; i < dbus::SinkChannel::kWindow; ++i) ASSERT_EQ(Ping(channel), S_OK);
    EXPECT_EQ(Ping(channel), S_FALSE);
    EXPECT_EQ(Ping(channel), S_FALSE);
    EXPECT_EQ(channel.Skipped(), 2u);
    EXPECT_FALSE(channel.Dropped());
}

}  // namespace
