// Channels: sharing by device and rate, moves when rates change, the ChannelMaxTags overflow,
// the minimum rate, queued changes, closing, and the run gate.
#include <gtest/gtest.h>

#include "engine/tags/COPCChannel.h"
#include "platform/opc/opcda.h"
#include "tests/support/tag_doubles.h"
#include "tests/support/wait_until.h"

namespace {

// Puts fake items on tags and checks which channel each tag lands in. A channel is keyed by device
// and rate, and a tag follows the fastest of its items. Additions and removals are queued until
// the channel's next cycle, so tests that look at applied counts or device lists first run
// CycleAll by hand. The last two tests start the scanner and advance the clock instead, and wait
// because the cycles run on pool threads.
class ChannelTest : public ::testing::Test {
  protected:
    ScannerFixture f;
};

TEST_F(ChannelTest, TwoItemsShareTheFastChannelAndMoveToTheSlowOneWhenTheFastLeaves) {
    f.AddWord(u"W1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    FakeItem slow(1000), fast(250);
    tag->AddItem(&slow, 0);
    tag->AddItem(&fast, 0);
    // The smaller period wins: of 1000 and 250 the tag takes 250.
    EXPECT_EQ(tag->GetRate(), 250u);
    ComPtr<COPCChannel> first = tag->GetChannel();
    EXPECT_EQ(first->GetKey(), u"Dev1@250");
    EXPECT_EQ(first->GetRate(), 250u);
    f.CycleAll();
    // Two items on the same tag and key make one pair, so the device is read once for both.
    EXPECT_EQ(first->GetAppliedCount(), 1u);

    tag->RemoveItem(&fast, 0);
    // Only the 1000 ms item is left, so the tag moves at once; the first channel still holds the
    // pair until its next cycle.
    ComPtr<COPCChannel> second = tag->GetChannel();
    EXPECT_EQ(second->GetKey(), u"Dev1@1000");
    EXPECT_EQ(second->GetRate(), 1000u);
    f.CycleAll();  // the old channel applies its removal and closes; the new one its addition
    EXPECT_TRUE(first->IsClosed());
    EXPECT_EQ(second->GetAppliedCount(), 1u);
    ASSERT_EQ(f.scanner->GetChannels().size(), 1u);
    EXPECT_EQ(f.scanner->GetChannels()[0], second);
    // The items are local variables that the tag knows by pointer, so they have to be removed
    // before the test returns.
    tag->RemoveItem(&slow, 0);
    EXPECT_FALSE(tag->GetChannel());
}

TEST_F(ChannelTest, ARateChangeOfAnItemMovesTheTag) {
    f.AddWord(u"W1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    FakeItem item(1000);
    tag->AddItem(&item, 0);
    item.SetRate(100);
    // The item's own rate and the rate the tag has on record are set separately, so both calls are
    // needed to keep them in step.
    tag->SetItemRate(&item, 0, 100);
    EXPECT_EQ(tag->GetRate(), 100u);
    EXPECT_EQ(tag->GetChannel()->GetKey(), u"Dev1@100");
    item.SetRate(2000);
    tag->SetItemRate(&item, 0, 2000);
    // Going from 100 to 2000 shows that a tag also moves to a slower channel, not just to a faster
    // one.
    EXPECT_EQ(tag->GetChannel()->GetKey(), u"Dev1@2000");
    tag->RemoveItem(&item, 0);
}

TEST(ChannelMaxTagsTest, OverflowGoesToASecondChannelCountingAppliedPairsOnly) {
    ServerSettings settings;
    settings.channelMaxTags = 2;
    // Builds its own fixture because the settings have to be there when the scanner is set up.
    ScannerFixture f(settings);
    std::vector<ComPtr<COPCTag>> tags;
    std::vector<std::unique_ptr<FakeItem>> items;
    auto add = [&](std::u16string name) {
        f.AddWord(name);
        tags.push_back(f.Request(u"Dev1." + name));
        items.push_back(std::make_unique<FakeItem>(100));
        tags.back()->AddItem(items.back().get(), 0);
        return tags.back()->GetChannel();
    };
    // Three tags before any cycle: nothing is applied yet, so all join the first channel.
    ComPtr<COPCChannel> first = add(u"A");
    EXPECT_EQ(add(u"B"), first);
    EXPECT_EQ(add(u"C"), first);
    f.CycleAll();
    EXPECT_EQ(first->GetAppliedCount(), 3u);  // more than ChannelMaxTags
    // Now the first channel is full: the next tag of the same device and rate gets another.
    ComPtr<COPCChannel> second = add(u"D");
    EXPECT_NE(second, first);
    // The key is not unique: an overflow channel has the same device and rate as the full one, so
    // a lookup by key alone can meet several channels.
    EXPECT_EQ(second->GetKey(), first->GetKey());
    EXPECT_EQ(f.scanner->GetChannels().size(), 2u);
    for (size_t i = 0; i < tags.size(); ++i) tags[i]->RemoveItem(items[i].get(), 0);
}

// A rate asked for by an item and the period its channel must run at: 0 and 1 are raised to 2,
// while 2 and above stay as they are.
struct RateCase {
    DWORD requested;
    DWORD period;
};

class ChannelRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(ChannelRateTest, RatesBelowTwoMillisecondsBecomeTwo) {
    ScannerFixture f;
    f.AddWord(u"W1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    FakeItem item(GetParam().requested);
    tag->AddItem(&item, 0);
    EXPECT_EQ(tag->GetChannel()->GetRate(), GetParam().period);
    tag->RemoveItem(&item, 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ChannelRateTest,
                         ::testing::Values(RateCase{0, 2}, RateCase{1, 2}, RateCase{2, 2},
                                           RateCase{3, 3}, RateCase{50, 50}));

TEST_F(ChannelTest, QueuedChangesCostOneListAndCancelEachOther) {
    for (auto name : {u"A", u"B", u"C"}) f.AddWord(name);
    ComPtr<COPCTag> a = f.Request(u"Dev1.A"), b = f.Request(u"Dev1.B"), c = f.Request(u"Dev1.C");
    FakeItem ia(100), ib(100), ic(100);
    a->AddItem(&ia, 0);
    b->AddItem(&ib, 0);
    c->AddItem(&ic, 0);
    c->RemoveItem(&ic, 0);  // cancels its pending addition
    ComPtr<COPCChannel> channel = a->GetChannel();
    f.CycleAll();
    EXPECT_EQ(f.layer.lists.load(), 1);
    // Three additions were queued but C's was cancelled, so the single list holds A and B.
    EXPECT_EQ(f.layer.lastListSize.load(), 2u);
    f.CycleAll();
    EXPECT_EQ(f.layer.lists.load(), 1);  // nothing changed: no new list
    // Two cycles scanned the device with the same list; a list is built again only after a change
    // or a Refresh.
    EXPECT_EQ(f.layer.scans.load(), 2);
    channel->Refresh();
    f.CycleAll();
    EXPECT_EQ(f.layer.lists.load(), 2);
    // C left before any cycle applied its addition, so its item must never have had a delivery.
    EXPECT_EQ(ic.Count(), 0u);
    a->RemoveItem(&ia, 0);
    b->RemoveItem(&ib, 0);
    f.CycleAll();
    EXPECT_TRUE(channel->IsClosed());
    // The caller has to look at this result: false means the tag was not taken and needs another
    // channel.
    EXPECT_FALSE(channel->AddTag(a.Get(), 0));  // a closed channel is never reused
    EXPECT_TRUE(f.scanner->GetChannels().empty());
}

TEST_F(ChannelTest, PropertyKeysOfATagShareItsChannel) {
    f.AddWord(u"W1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    FakeItem value(100), count(100);
    tag->AddItem(&value, 0);
    tag->AddItem(&count, TAG_PROPERTY_CLIENT_COUNT);
    f.CycleAll();
    // Each key of the tag is a pair of its own here, although the device list below has a single
    // entry.
    EXPECT_EQ(tag->GetChannel()->GetAppliedCount(), 2u);
    EXPECT_EQ(f.layer.lastListSize.load(), 1u);  // only key 0 goes to the PLC
    EXPECT_EQ(count.Last().value.vt, VT_I4);
    // The count is 1 although the tag has two items at this moment.
    EXPECT_EQ(count.Last().value.lVal, 1);
    tag->RemoveItem(&count, TAG_PROPERTY_CLIENT_COUNT);
    tag->RemoveItem(&value, 0);
}

TEST_F(ChannelTest, ATagWithThreeKeysHoldsThreePairsAndLeavingTheMiddleKeyTakesOnlyItsPair) {
    f.AddWord(u"W1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    FakeItem value(100), count(100), expired(100);
    tag->AddItem(&value, 0);
    tag->AddItem(&count, TAG_PROPERTY_CLIENT_COUNT);
    tag->AddItem(&expired, TAG_PROPERTY_EXPIRED);
    f.CycleAll();
    ComPtr<COPCChannel> channel = tag->GetChannel();
    EXPECT_EQ(channel->GetAppliedCount(), 3u);
    tag->RemoveItem(&count, TAG_PROPERTY_CLIENT_COUNT);
    f.CycleAll();
    // The rate is still 100 with the two items that remain, so the tag has no reason to change
    // channel.
    EXPECT_EQ(tag->GetChannel(), channel);
    EXPECT_EQ(channel->GetAppliedCount(), 2u);
    const size_t countReads = count.Count(), expiredReads = expired.Count();
    f.CycleAll();
    EXPECT_EQ(count.Count(), countReads);
    // The last pair must survive removal of the middle one and be read exactly once in the cycle,
    // neither skipped nor doubled.
    EXPECT_EQ(expired.Count(), expiredReads + 1);
    tag->RemoveItem(&expired, TAG_PROPERTY_EXPIRED);
    tag->RemoveItem(&value, 0);
    // With both remaining pairs queued for removal, this cycle empties the channel, and an empty
    // channel closes.
    f.CycleAll();
    EXPECT_TRUE(channel->IsClosed());
}

TEST_F(ChannelTest, ChannelsRunOnTheDaPoolAtTheirRateAndPauseStopsDeviceReads) {
    f.AddWord(u"W1");
    ASSERT_EQ(f.scanner->Start(), S_OK);
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    FakeItem item(100);
    tag->AddItem(&item, 0);
    ASSERT_TRUE(tag->GetChannel()->IsTimerRunning());
    // The first cycle runs at once but may come before the pair is queued; two periods on, it
    // has been read.
    for (int i = 0; i < 2; ++i) f.clock.Advance(100);
    ASSERT_TRUE(WaitUntil([&] { return item.Count() >= 1; }));

    f.scanner->Pause();
    // Lets a cycle that began before the pause finish, so that it is mostly counted in the
    // baseline.
    Settle();
    const int before = f.layer.scans.load();
    for (int i = 0; i < 5; ++i) {
        f.clock.Advance(100);
        Settle();
    }
    EXPECT_LE(f.layer.scans.load(), before + 1);  // at most the cycle that was under way
    // Taken again after the paused periods, so that the wait below can only be met by a scan made
    // after Resume.
    const int paused = f.layer.scans.load();
    f.scanner->Resume();
    f.clock.Advance(100);
    EXPECT_TRUE(WaitUntil([&] { return f.layer.scans.load() > paused; }));
    tag->RemoveItem(&item, 0);
    f.scanner->Stop();
}

TEST_F(ChannelTest, ChannelsMadeBeforeTheScannerRunsStartWithIt) {
    f.AddWord(u"W1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    FakeItem item(100);
    tag->AddItem(&item, 0);
    // The channel exists and holds its queued addition, but it has no timer until the scanner
    // runs.
    EXPECT_FALSE(tag->GetChannel()->IsStarted());
    f.scanner->Start();
    EXPECT_TRUE(tag->GetChannel()->IsTimerRunning());
    f.clock.Advance(100);
    // The item was added before Start, so its delivery shows that the queued addition was kept and
    // applied once cycles began.
    EXPECT_TRUE(WaitUntil([&] { return item.Count() >= 1; }));
    tag->RemoveItem(&item, 0);
    f.scanner->Stop();
}

}  // namespace
