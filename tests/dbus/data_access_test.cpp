// OPC DA through the bus: values keep their types in reads and in OnDataChange, and a client
// that stops reading its callbacks does not slow another.
#include <signal.h>

#include "tests/dbus/bus_server_fixture.h"

namespace {

using std::chrono::seconds;

// Both tests create a DA server object, add a group at a 50 ms rate and advise a CountingSink on
// it, so values arrive by cache reads and by callbacks. AddGroup gives each item its index as
// client handle, which lets a callback be matched to the type requested for it. The second test
// adds another client process that is stopped, and measures the callbacks of this one meanwhile.
class DataAccessOverBus : public BusServerTest {};

TEST_F(DataAccessOverBus, ValuesKeepTheirRequestedTypeInReadsAndCallbacks) {
    ComPtr<IOPCServer> server = Create<IOPCServer>(CLSID_QuorvexDA);
    ASSERT_TRUE(server);
    // VT_EMPTY asks for the item's own type and stands first, so canonical[0] and expected(0) are
    // VT_R4; entry 1 expects VT_R8.
    const std::vector<VARTYPE> requested = {VT_EMPTY, VT_R8, VT_I2,   VT_UI1,
                                            VT_BSTR,  VT_CY, VT_BOOL, VT_DATE};
    std::vector<std::pair<const char16_t*, VARTYPE>> items;
    for (VARTYPE vt : requested) items.emplace_back(kRampItem, vt);
    TestGroup group = AddGroup(server.Get(), 50, true, items);
    ASSERT_EQ(group.handles.size(), requested.size());
    EXPECT_EQ(group.canonical[0], VT_R4);

    auto expected = [&](size_t i) { return requested[i] == VT_EMPTY ? VT_R4 : requested[i]; };
    for (size_t i = 0; i < requested.size(); ++i) {
        // ReadItem returns VT_EMPTY while a read fails, so the type is polled until the cache
        // holds a value.
        ASSERT_TRUE(WaitUntil([&] {
            VARIANT value = ReadItem(group.items.Get(), group.handles[i]);
            const bool right = value.vt == expected(i);
            VariantClear(&value);
            return right;
        })) << "item "
            << i;
    }

    ComPtr<CountingSink> sink;
    ASSERT_EQ(CreateComObject(sink), S_OK);
    ASSERT_NE(Advise(group.items.Get(), sink->GetUnknown()), 0u);
    // The map gains one entry per client handle, so 8 entries mean that each item was reported at
    // least once.
    ASSERT_TRUE(WaitUntil([&] { return sink->Types().size() == requested.size(); }));
    for (const auto& [client, vt] : sink->Types()) EXPECT_EQ(vt, expected(client)) << client;
}

TEST_F(DataAccessOverBus, AClientThatStopsReadingItsCallbacksDoesNotSlowAnother) {
    auto stuck = Quorlin({"watch", "--rate", "50", "Line2.Station.Demo.Ramp"});
    // A printed value proves that the client's subscription works before it is stopped.
    ASSERT_TRUE(stuck->ReadOutputUntil(
        [](const std::string& out) { return out.find("Ramp =") != std::string::npos; },
        seconds(20)));
    // SIGSTOP freezes the process but leaves its bus connection open, so the server still has a
    // receiver that takes nothing.
    stuck->Signal(SIGSTOP);

    ComPtr<IOPCServer> server = Create<IOPCServer>(CLSID_QuorvexDA);
    ASSERT_TRUE(server);
    TestGroup group = AddGroup(server.Get(), 50, true, {{kRampItem, VT_R4}});
    ComPtr<CountingSink> sink;
    ASSERT_EQ(CreateComObject(sink), S_OK);
    ASSERT_NE(Advise(group.items.Get(), sink->GetUnknown()), 0u);
    // Counting starts after the first callback, so the time to set up the subscription is not
    // measured.
    ASSERT_TRUE(WaitUntil([&] { return sink->changes > 0; }));
    // The ramp changes at every update: 3 s at 50 ms are 60 callbacks; ask for half of them.
    const int before = sink->changes;
    std::this_thread::sleep_for(seconds(3));
    EXPECT_GE(sink->changes - before, 30);

    // A stopped process acts on most signals only after it is continued, so it is resumed before
    // the test ends.
    stuck->Signal(SIGCONT);
}

}  // namespace
