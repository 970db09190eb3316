// Background polling through the internal server object: after BackgroundPollDelay the marked
// items get real internal groups, one per rate, and their tags are polled with no client.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/address_space/COPCProperty.h"
#include "engine/tags/BackgroundPoller.h"
#include "engine/tags/COPCTag.h"
#include "opcda/COPCGroup.h"
#include "platform/oleaut/CVariant.h"
#include "tests/opcda/server_fixture.h"
#include "tests/support/wait_until.h"

namespace {

class ServerBackgroundPollTest : public DaServerTest {
  protected:
    // Marks a leaf of the running start for polling (property 5006), with its own rate
    // (property 5007) when one is given.
    void Mark(COPCServer* server, const char16_t* itemId, DWORD rate = 0) {
        NodePath path;
        ComPtr<COPCMemoryLeaf> leaf;
        ASSERT_EQ(ScannerOf(server)->GetAddressSpace()->ResolveItemID(itemId, path, leaf), S_OK);
        leaf->SetBackgroundPoll(true);
        AddProperty(*leaf, BACKGROUND_POLL_PROPERTY, VT_BOOL, CVariant(true));
        if (rate) AddProperty(*leaf, BACKGROUND_POLL_RATE_PROPERTY, VT_UI4, CVariant(ULONG{rate}));
    }
    static void AddProperty(COPCMemoryLeaf& leaf, DWORD id, VARTYPE type, const CVariant& value) {
        ComPtr<COPCProperty> property;
        ASSERT_EQ(COPCProperty::Create(id, u"Background polling", type, OPC_READABLE, property),
                  S_OK);
        ASSERT_EQ(property->SetValue(&value), S_OK);
        ASSERT_EQ(leaf.AddProperty(property.Get()), S_OK);
    }
    static bool HasGroup(COPCServer* server, const char16_t* name) {
        ComPtr<COPCInternalServerObject> internal;
        if (ComponentOf(server)->GetInternalServer(internal) != S_OK) return false;
        ComPtr<COPCGroup> group;
        return internal->FindGroup(name, group) == S_OK;
    }
    // Moves the clock on in steps until the item's tag holds a good value.
    bool PolledGood(COPCServer* server, const char16_t* itemId) {
        for (int step = 0; step < 200; ++step) {
            ComPtr<COPCTag> tag;
            if (ScannerOf(server)->FindTag(u"", itemId, tag) == S_OK) {
                FILETIME update{}, stamp{};
                WORD quality = 0;
                CVariant value;
                HRESULT result = E_FAIL;
                tag->GetCachedValue(0, &update, &stamp, &quality, &value, &result);
                if (result == S_OK && quality == OPC_QUALITY_GOOD && value.vt != VT_EMPTY)
                    return true;
            }
            Advance(server, 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

TEST_F(ServerBackgroundPollTest, MarkedItemsArePolledAfterTheDelayWithNoClient) {
    registry.SetNumber(u"BackgroundPoll", 1);
    ComPtr<COPCServer> server = NewServer();
    Mark(server.Get(), u"Line2.Station.Heartbeat");
    Mark(server.Get(), u"Line2.Station.Demo.Reads");
    Mark(server.Get(), u"Line2.Station.Demo.Ramp", 250);

    Advance(server.Get(), 999);
    Settle();
    EXPECT_FALSE(HasGroup(server.Get(), u"$BackgroundPoll_0000000500"));
    Advance(server.Get(), 1);  // BackgroundPollDelay, 1000 ms by default
    ASSERT_TRUE(WaitUntil([&] {
        return HasGroup(server.Get(), u"$BackgroundPoll_0000000500") &&
               HasGroup(server.Get(), u"$BackgroundPoll_0000000250");
    }));
    EXPECT_TRUE(PolledGood(server.Get(), u"Line2.Station.Heartbeat"));
    EXPECT_TRUE(PolledGood(server.Get(), u"Line2.Station.Demo.Reads"));
    EXPECT_TRUE(PolledGood(server.Get(), u"Line2.Station.Demo.Ramp"));

    // The client's server object holds no group; the tags have background clients only.
    EXPECT_EQ(server->GetGroupCount(), 0u);
    const TagStatistics statistics = ScannerOf(server.Get())->GetStatistics();
    EXPECT_EQ(statistics.background, 3u);
    EXPECT_EQ(statistics.foreground, 0u);
}

TEST_F(ServerBackgroundPollTest, WithoutTheSettingNothingIsPolled) {
    ComPtr<COPCServer> server = NewServer();
    Mark(server.Get(), u"Line2.Station.Heartbeat");
    Advance(server.Get(), 5000);
    Settle();
    EXPECT_FALSE(HasGroup(server.Get(), u"$BackgroundPoll_0000000500"));
    ComPtr<COPCTag> tag;
    EXPECT_EQ(ScannerOf(server.Get())->FindTag(u"", u"Line2.Station.Heartbeat", tag), S_FALSE);
}

}  // namespace
