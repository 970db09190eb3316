// The server's life on the bus: started by the first call, ended by the idle rule after the
// last client let go, also when that client was killed while holding groups.
#include <signal.h>

#include <gmock/gmock.h>

#include "tests/dbus/bus_server_fixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The server's process id, as seen by the private bus, is followed from before the first call
// until the process has ended. One test releases its server object and times the end. The other
// uses a counter item in the server to see a killed client's group disappear, then releases its
// own objects and waits for the end. The id must be taken while the server runs, since it is what
// HasEnded is asked about later.
class ServerLifetime : public BusServerTest {};

TEST_F(ServerLifetime, StartsOnTheFirstCallAndEndsFiveToSevenSecondsAfterTheLastRelease) {
    // Opening the bus alone must not start the server; 0 means that there is none.
    ASSERT_EQ(bus->ServerPid(), 0);
    ComPtr<IOPCServer> server = Create<IOPCServer>(CLSID_QuorvexDA);
    ASSERT_TRUE(server);
    const pid_t pid = bus->ServerPid();
    ASSERT_GT(pid, 0);

    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    EXPECT_EQ(status->dwServerState, OPC_STATUS_RUNNING);
    EXPECT_EQ(std::u16string(status->szVendorInfo), u"Brevane Quorlin DA and Quorlin AE");
    // The vendor text is an allocation of its own and is freed first, while the structure still
    // holds its pointer.
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);

    server.Reset();
    // The clock starts once the release has returned, so the time spent in the release is not
    // counted.
    const auto released = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return PrivateBus::HasEnded(pid); }, seconds(15)));
    const auto after = std::chrono::duration_cast<milliseconds>(Clock::now() - released);
    EXPECT_GE(after, milliseconds(5000));
    // The limit leaves 500 ms above the seven seconds for polling and scheduling. The wait above
    // goes up to 15 s, so a late end still gives a measured time.
    EXPECT_LE(after, milliseconds(7500));
}

TEST_F(ServerLifetime, AClientKilledWhileHoldingGroupsFreesThemAndTheServerEnds) {
    ComPtr<IOPCServer> server = Create<IOPCServer>(CLSID_QuorvexDA);
    ASSERT_TRUE(server);
    // The observing group counts itself: the counter is 1 alone, 2 with the client's group and 1
    // again after the kill.
    TestGroup observer = AddGroup(server.Get(), 100, true, {{kGroupCounter, VT_I4}});
    ASSERT_EQ(observer.handles.size(), 1u);
    auto liveGroups = [&] { return ReadItem(observer.items.Get(), observer.handles[0]).lVal; };

    auto client = Quorlin({"watch", "--rate", "50", "Line2.Station.Demo.Ramp"});
    ASSERT_TRUE(client->ReadOutputUntil(
        [](const std::string& out) { return out.find("Ramp =") != std::string::npos; },
        seconds(20)));
    EXPECT_TRUE(WaitUntil([&] { return liveGroups() == 2; }));
    // SIGKILL cannot be handled, so the client has no chance to release its group.
    client->Signal(SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return liveGroups() == 1; }, seconds(10)));

    const pid_t pid = bus->ServerPid();
    // Assigning an empty TestGroup drops the group's reference; together with the server object
    // these are the last ones this test holds.
    observer = TestGroup();
    server.Reset();
    EXPECT_TRUE(WaitUntil([&] { return PrivateBus::HasEnded(pid); }, seconds(15)));
}

// A started server writes to the bus's file, not to a pipe that nobody reads once the bus is up
// (where a long sanitizer report would block it and be lost); the fixture passes it on.
TEST_F(ServerLifetime, WhatTheStartedServerWritesReachesTheTestsErrorOutput) {
    ::setenv("QUORLIN_TRACE", "journal", 1);
    bus = std::make_unique<PrivateBus>();  // its daemon hands the variable to the server
    ::unsetenv("QUORLIN_TRACE");
    ASSERT_TRUE(Create<IOPCServer>(CLSID_QuorvexDA));
    const pid_t pid = bus->ServerPid();
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return PrivateBus::HasEnded(pid); }, seconds(5)));

    testing::internal::CaptureStderr();
    bus.reset();
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("[private bus] OPC Start"));
}

}  // namespace
