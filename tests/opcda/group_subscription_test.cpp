// Subscriptions: what a running group sends, when, and to whom.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/tags/COPCTag.h"
#include "opcda/call_counters.h"
#include "tests/opcda/group_support.h"
#include "tests/support/wait_until.h"

namespace {

TEST(GroupSubscriptionTest, FirstRunAfterAdviseSendsEveryActiveItemAsItIs) {
    GroupFixture f;
    f.AddWord(u"A");
    f.AddWord(u"B");
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    f.AddItem(group.Get(), u"Dev1.A", 1);
    ASSERT_TRUE(sink->WaitFor(1));
    // The first item started the group; its first run may come before the second item.
    f.AddItem(group.Get(), u"Dev1.B", 2);
    f.Push(u"Dev1.B", Word(5));
    f.RunFor(1000);
    ASSERT_TRUE(sink->WaitFor(2));
    RecordingSink::Call first = sink->At(0);
    EXPECT_EQ(first.kind, RecordingSink::Kind::DataChange);
    EXPECT_EQ(first.transactionId, 0u);
    EXPECT_EQ(first.group, 77u);
    ASSERT_EQ(first.items.size(), 1u);
    EXPECT_EQ(first.items[0].client, 1u);
    EXPECT_EQ(first.items[0].quality, OPC_QUALITY_WAITING_FOR_INITIAL_DATA);
    EXPECT_EQ(first.items[0].value.vt, VT_EMPTY);
    EXPECT_EQ(first.masterQuality, S_FALSE);
    EXPECT_EQ(first.masterError, S_OK);
    // Afterwards only changes: B got a value, A did not.
    RecordingSink::Call second = sink->At(1);
    ASSERT_EQ(second.items.size(), 1u);
    EXPECT_EQ(second.items[0].client, 2u);
    EXPECT_EQ(second.items[0].value.iVal, 5);
    EXPECT_EQ(second.masterQuality, S_OK);
}

TEST(GroupSubscriptionTest, AGroupWithoutItemsNeverRunsNorCallsBack) {
    GroupFixture f;
    ComPtr<COPCGroup> group = f.MakeGroup(100);
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    const LONG before = f.da.CompletedCount();
    f.clock.Advance(1000);
    f.da.Wake();
    Settle();
    EXPECT_EQ(f.da.CompletedCount(), before);
    EXPECT_EQ(f.da.ScheduledCount(), 0);
    EXPECT_EQ(sink->Count(), 0u);
}

TEST(GroupSubscriptionTest, UpdateMethodOneSendsOneEntryWithTheLatestOfTwoChanges) {
    GroupFixture f;
    f.module->updateMethod = 1;
    f.AddWord(u"A");
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    f.AddItem(group.Get(), u"Dev1.A", 1);
    ASSERT_TRUE(sink->WaitFor(1));
    f.Push(u"Dev1.A", Word(10));
    f.Push(u"Dev1.A", Word(20));
    f.RunFor(1000);
    ASSERT_TRUE(sink->WaitFor(2));
    RecordingSink::Call call = sink->At(1);
    ASSERT_EQ(call.items.size(), 1u);
    EXPECT_EQ(call.items[0].value.iVal, 20);
    EXPECT_EQ(call.transactionId, 0u);
    // The queue was emptied: a run without changes sends nothing.
    f.RunFor(1000);
    Settle();
    EXPECT_EQ(sink->Count(), 2u);
}

TEST(GroupSubscriptionTest, UpdateMethodOneQueuesNothingForAnInactiveGroup) {
    GroupFixture f;
    f.module->updateMethod = 1;
    f.AddWord(u"A");
    ComPtr<COPCGroup> group = f.MakeGroup(1000, FALSE);
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    f.AddItem(group.Get(), u"Dev1.A", 1);
    f.Push(u"Dev1.A", Word(10));
    BOOL active = TRUE;
    DWORD revised = 0;
    ASSERT_EQ(group->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr),
              S_OK);
    // Activation sends the item as it is (initial update), then only what is queued from now.
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(sink->At(0).items.at(0).value.iVal, 10);
    f.RunFor(1000);
    Settle();
    EXPECT_EQ(sink->Count(), 1u);
}

TEST(GroupSubscriptionTest, InitialUpdateWaitsForGoodValuesUntilTheDelayRunsOut) {
    GroupFixture f;
    f.module->initialUpdateDelay = 5000;
    f.AddWord(u"A");
    f.AddWord(u"B");
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    f.AddItem(group.Get(), u"Dev1.A", 1);
    f.AddItem(group.Get(), u"Dev1.B", 2);
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    f.Push(u"Dev1.A", Word(1));
    // B still waits for initial data: nothing for almost 5 s after the advise.
    for (int i = 0; i < 4; ++i) f.RunFor(1000);
    Settle();
    EXPECT_EQ(sink->Count(), 0u);
    for (int i = 0; i < 2; ++i) f.RunFor(1000);
    ASSERT_TRUE(sink->WaitFor(1));
    RecordingSink::Call call = sink->At(0);
    ASSERT_EQ(call.items.size(), 2u);
    EXPECT_EQ(call.items[1].quality, OPC_QUALITY_WAITING_FOR_INITIAL_DATA);
}

TEST(GroupSubscriptionTest, InitialUpdateGoesOutOnceEveryItemIsGood) {
    GroupFixture f;
    f.module->initialUpdateDelay = 5000;
    f.AddWord(u"A");
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    f.AddItem(group.Get(), u"Dev1.A", 1);
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    f.RunFor(1000);
    Settle();
    EXPECT_EQ(sink->Count(), 0u);
    f.Push(u"Dev1.A", Word(3));
    // Held back, the initial update is retried 100 ms later instead of a period later.
    f.RunFor(100);
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(sink->At(0).items.at(0).value.iVal, 3);
    EXPECT_EQ(sink->At(0).items.at(0).quality, OPC_QUALITY_GOOD);
}

TEST(GroupSubscriptionTest, AFailingSinkDoesNotStopTheOthersAndEveryCallIsCounted) {
    GroupFixture f;
    f.AddWord(u"A");
    f.AddWord(u"B");
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    ComPtr<RecordingSink> failing = f.Advise(group.Get(), E_FAIL);
    ComPtr<RecordingSink> healthy = f.Advise(group.Get());
    f.AddItem(group.Get(), u"Dev1.A", 1);
    ASSERT_TRUE(healthy->WaitFor(1));
    f.AddItem(group.Get(), u"Dev1.B", 2);
    f.Push(u"Dev1.A", Word(1));
    f.Push(u"Dev1.B", Word(2));
    f.RunFor(1000);
    ASSERT_TRUE(healthy->WaitFor(2));
    EXPECT_EQ(failing->Count(), 2u);
    EXPECT_EQ(healthy->At(1).items.size(), 2u);
    EXPECT_EQ(f.module->Counter(da_counter::GroupOnDataChange), 4u);
    // 1 item in the first callback and 2 in the second, to each of the two sinks.
    EXPECT_EQ(f.module->Counter(da_counter::OnDataChangeItemCount), 6u);
}

TEST(GroupSubscriptionTest, NoSinkMeansNoRunSendsAndTheFirstAdviseGetsTheInitialUpdateSoon) {
    GroupFixture f;
    f.AddWord(u"A");
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    f.AddItem(group.Get(), u"Dev1.A", 1);
    f.Push(u"Dev1.A", Word(4));
    f.RunFor(1000);
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    // Without a sink the task looks again every 100 ms.
    f.RunFor(100);
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(sink->At(0).items.at(0).value.iVal, 4);
}

// Moves the clock without expecting any task to run, and gives the pool a moment.
void AdvanceQuietly(GroupFixture& f, DWORD ms) {
    f.clock.Advance(ms);
    f.da.Wake();
    Settle();
}

TEST(GroupSubscriptionTest, RetryingWithoutASinkGoesBackToTheRateOnceItSends) {
    GroupFixture f;
    f.AddWord(u"A");
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    f.AddItem(group.Get(), u"Dev1.A", 1);  // the first run finds no sink: again in 100 ms
    ASSERT_TRUE(WaitUntil([&] { return f.da.CompletedCount() >= 1; }));
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    f.RunFor(100);
    ASSERT_TRUE(sink->WaitFor(1));
    f.Push(u"Dev1.A", Word(4));
    AdvanceQuietly(f, 999);
    EXPECT_EQ(sink->Count(), 1u);
    f.RunFor(1);
    ASSERT_TRUE(sink->WaitFor(2));
    EXPECT_EQ(sink->At(1).items.at(0).value.iVal, 4);
}

TEST(GroupSubscriptionTest, AChangeAfterAQuietPeriodGoesAtOnceAndTheNextWaitsAPeriod) {
    GroupFixture f;
    f.AddWord(u"A");
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    f.AddItem(group.Get(), u"Dev1.A", 1);
    ASSERT_TRUE(sink->WaitFor(1));
    f.RunFor(1000);  // nothing changed: the group is quiet
    AdvanceQuietly(f, 300);
    f.Push(u"Dev1.A", Word(5));
    ASSERT_TRUE(sink->WaitFor(2));  // without the clock moving on
    EXPECT_EQ(sink->At(1).items.at(0).value.iVal, 5);
    // Two more changes within the period after that send: one callback, a period later.
    f.Push(u"Dev1.A", Word(6));
    f.Push(u"Dev1.A", Word(7));
    AdvanceQuietly(f, 999);
    EXPECT_EQ(sink->Count(), 2u);
    f.RunFor(1);
    ASSERT_TRUE(sink->WaitFor(3));
    ASSERT_EQ(sink->At(2).items.size(), 1u);
    EXPECT_EQ(sink->At(2).items[0].value.iVal, 7);
    Settle();
    EXPECT_EQ(sink->Count(), 3u);
}

TEST(GroupSubscriptionTest, AQuietGroupStillWaitsAPeriodAfterItsLastSend) {
    GroupFixture f;
    f.AddWord(u"A");
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    f.AddItem(group.Get(), u"Dev1.A", 1);
    ASSERT_TRUE(sink->WaitFor(1));
    f.Push(u"Dev1.A", Word(1));
    f.RunFor(1500);  // the run due at 1 s comes late, at 1.5 s, and sends
    ASSERT_TRUE(sink->WaitFor(2));
    f.RunFor(500);  // the run due at 2 s: nothing new, quiet half a period after the send
    f.Push(u"Dev1.A", Word(2));
    Settle();
    EXPECT_EQ(sink->Count(), 2u);
    f.RunFor(500);
    ASSERT_TRUE(sink->WaitFor(3));
    EXPECT_EQ(sink->At(2).items.at(0).value.iVal, 2);
}

TEST(GroupSubscriptionTest, ActivatingAnItemSendsItAtTheNextUpdate) {
    GroupFixture f;
    f.AddWord(u"A");
    f.AddWord(u"B");
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    OPCHANDLE a = f.AddItem(group.Get(), u"Dev1.A", 1);
    ASSERT_TRUE(sink->WaitFor(1));
    HRESULT* errors = nullptr;
    ASSERT_EQ(group->SetActiveState(1, &a, FALSE, &errors), S_OK);
    CoTaskMemFree(errors);
    f.Push(u"Dev1.A", Word(8));
    f.RunFor(1000);
    Settle();
    EXPECT_EQ(sink->Count(), 1u);
    ASSERT_EQ(group->SetActiveState(1, &a, TRUE, &errors), S_OK);
    CoTaskMemFree(errors);
    f.RunFor(1000);
    ASSERT_TRUE(sink->WaitFor(2));
    EXPECT_EQ(sink->At(1).items.at(0).value.iVal, 8);
}

TEST(GroupSubscriptionTest, ARemovedGroupStopsAtOnce) {
    GroupFixture f;
    f.AddWord(u"A");
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    f.AddItem(group.Get(), u"Dev1.A", 1);
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(f.Server().RemoveGroup(group->GetServerHandle(), FALSE), OPC_S_INUSE);
    f.Push(u"Dev1.A", Word(8));
    f.clock.Advance(5000);
    f.da.Wake();
    Settle();
    EXPECT_EQ(sink->Count(), 1u);
    EXPECT_EQ(f.da.ScheduledCount(), 0);
}

// Values arrive on one thread while the client changes items and state on another and the group
// runs on the pool (this is for the sanitizers: locks, lifetimes, the queue's slots).
TEST(GroupSubscriptionTest, DeliveriesItemChangesAndRunsMayOverlap) {
    GroupFixture f;
    f.module->updateMethod = 1;
    f.AddWord(u"A");
    f.AddWord(u"B");
    ComPtr<COPCGroup> group = f.MakeGroup(10);
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    f.AddItem(group.Get(), u"Dev1.A", 1);
    ComPtr<COPCTag> b;  // B's tag exists throughout, whether or not the group holds B
    ASSERT_EQ(f.scanner->RequestTag(u"", u"Dev1.B", b), S_OK);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (SHORT v = 0; !done; ++v) {
            f.Push(u"Dev1.A", Word(v));
            f.Push(u"Dev1.B", Word(v));
        }
    });
    for (int i = 0; i < 200; ++i) {
        OPCHANDLE item = f.AddItem(group.Get(), u"Dev1.B", 2);
        HRESULT* errors = nullptr;
        group->SetActiveState(1, &item, i % 2 ? TRUE : FALSE, &errors);
        CoTaskMemFree(errors);
        f.clock.Advance(10);
        f.da.Wake();
        group->RemoveItems(1, &item, &errors);
        CoTaskMemFree(errors);
    }
    done = true;
    feeder.join();
    f.scanner->ReleaseTag(b.Get());
    // The loop may outrun the pool; one more period sends what A last queued.
    f.clock.Advance(10);
    f.da.Wake();
    EXPECT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(group->GetSubscription().GetItemCount(), 1u);
}

}  // namespace
