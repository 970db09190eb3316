// Event delivery: the buffer, the periodic send, the send of a full buffer, the sinks, and the
// subscription's hold on the event server.
#include "alarms/call_counters.h"
#include "host/ServerRegistry.h"
#include "tests/alarms/subscription_fixture.h"

namespace {

bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Keeps the order of the events, so comparing the result checks arrival order as well as content.
std::vector<std::u16string> SourcesOf(const RecordedCall& call) {
    std::vector<std::u16string> sources;
    for (const RecordedEvent& e : call.events) sources.push_back(e.source);
    return sources;
}

TEST_F(SubscriptionTest, APeriodSendsWhatArrivedInOneCallInArrivalOrder) {
    // A maximum size of 0 lets three events gather without an early send, unlike the size of 1
    // used further down. 42 is the client's handle, which must come back in the call.
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription(0, kBufferTime, TRUE, 42);
    ComPtr<EventSinkRecorder> sink = Advise(subscription.Get());
    for (const char16_t* source : {u"A", u"B", u"C"}) Publish(source, 100);
    // One step short of the period. Settle comes before the count because a call that must not
    // come gives nothing to wait for.
    Advance(kBufferTime - 1);
    Settle();
    EXPECT_EQ(sink->CallCount(), 0u);

    Advance(1);
    ASSERT_TRUE(sink->WaitForCalls(1));
    const RecordedCall call = sink->Calls()[0];
    EXPECT_EQ(call.clientSubscription, 42u);
    EXPECT_FALSE(call.refresh);
    EXPECT_FALSE(call.lastRefresh);
    EXPECT_EQ(SourcesOf(call), (std::vector<std::u16string>{u"A", u"B", u"C"}));
    EXPECT_EQ(Counter(ae_counter::SubscriptionOnEvent), 1u);
    FILETIME now;
    // Compared for exact equality below, which relies on the time standing still between two
    // Advance calls.
    GetSystemTimeAsFileTime(&now);
    // Noted once the call has returned.
    EXPECT_TRUE(WaitUntil([&] { return SameTime(component->GetLastUpdateTime(), now); }));

    Advance(kBufferTime);
    Settle();
    EXPECT_EQ(sink->CallCount(), 1u);  // an empty buffer sends nothing
}

TEST_F(SubscriptionTest, AConditionEventReachesTheSinkWithAllItsFields) {
    ComPtr<EventCondition> condition = LimitCondition(u"Plant.Tank.Level", u"Plant.Tank", 800);
    condition->SetAckRequired(true);
    // The subscription and sink exist before the condition becomes active, so the event arrives as
    // a change and not through a refresh.
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription();
    ComPtr<EventSinkRecorder> sink = Advise(subscription.Get());
    FILETIME raised;
    GetSystemTimeAsFileTime(&raised);
    ASSERT_EQ(condition->SetActive(u"HI", raised), S_OK);
    Advance(kBufferTime);
    ASSERT_TRUE(sink->WaitForCalls(1));
    const std::vector<RecordedEvent> events = sink->Events();
    ASSERT_EQ(events.size(), 1u);
    const RecordedEvent& e = events[0];
    EXPECT_EQ(e.source, u"Plant.Tank.Level");
    EXPECT_EQ(e.eventType, OPC_CONDITION_EVENT);
    EXPECT_EQ(e.category, kCategoryLimit);
    EXPECT_EQ(e.severity, 800u);
    EXPECT_EQ(e.conditionName, kConditionLimitExceeded);
    EXPECT_EQ(e.subConditionName, u"HI");
    // Masked, because other change bits may be set too. Both of these must be: the condition
    // became active, and because it requires acknowledgement it also became unacknowledged.
    EXPECT_EQ(e.changeMask & (OPC_CHANGE_ACTIVE_STATE | OPC_CHANGE_ACK_STATE),
              OPC_CHANGE_ACTIVE_STATE | OPC_CHANGE_ACK_STATE);
    // Equality with the active bit alone also proves that the acknowledged bit is clear.
    EXPECT_EQ(e.newState & (OPC_CONDITION_ACTIVE | OPC_CONDITION_ACKED), OPC_CONDITION_ACTIVE);
    EXPECT_TRUE(e.ackRequired);
    EXPECT_TRUE(SameTime(e.activeTime, raised));
    // A client passes this cookie back when it acknowledges the condition, so it must be the
    // condition's own.
    EXPECT_EQ(e.cookie, condition->GetCookie());
}

TEST_F(SubscriptionTest, WithMaxSizeOneTwoEventsInOnePeriodGoInTwoCalls) {
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription(1);
    ComPtr<EventSinkRecorder> sink = Advise(subscription.Get());
    Publish(u"First", 100);
    Publish(u"Second", 100);  // the full buffer goes out at once
    // The clock has not moved yet, so this call can only come from the full buffer. "Second" stays
    // behind and needs the period to pass.
    ASSERT_TRUE(sink->WaitForCalls(1));
    Advance(kBufferTime);
    ASSERT_TRUE(sink->WaitForCalls(2));
    const std::vector<RecordedCall> calls = sink->Calls();
    EXPECT_EQ(SourcesOf(calls[0]), std::vector<std::u16string>{u"First"});
    EXPECT_EQ(SourcesOf(calls[1]), std::vector<std::u16string>{u"Second"});
}

TEST_F(SubscriptionTest, AFullBufferWhileTheLastOneIsStillBeingSentDropsTheNewEvent) {
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription(1);
    ComPtr<EventSinkRecorder> sink = Advise(subscription.Get());
    // Must come before the events, or the first call could return before the buffer fills again.
    sink->Hold();
    Publish(u"First", 100);
    // Finds the buffer full with "First", which is sent, and takes its place in the buffer.
    Publish(u"Second", 100);
    ASSERT_TRUE(sink->WaitForCalls(1));  // held with "First"
    // The buffer is full with "Second" and the call with "First" has not returned, so there is
    // nowhere to put this event.
    Publish(u"Dropped", 100);
    sink->Let();
    Advance(kBufferTime);
    ASSERT_TRUE(sink->WaitForCalls(2));
    // A further period with no third call shows that the event is lost and not just late.
    Advance(kBufferTime);
    Settle();
    const std::vector<RecordedCall> calls = sink->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(SourcesOf(calls[1]), std::vector<std::u16string>{u"Second"});
}

TEST_F(SubscriptionTest, EverySinkGetsTheBatchAndAFailingOneIsNotRetried) {
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription();
    // The failing sink is advised first, so the working one shows that an error does not end the
    // round.
    ComPtr<EventSinkRecorder> failing = Advise(subscription.Get());
    ComPtr<EventSinkRecorder> working = Advise(subscription.Get());
    failing->SetResult(E_FAIL);
    Publish(u"One", 100);
    Advance(kBufferTime);
    ASSERT_TRUE(working->WaitForCalls(1));
    Publish(u"Two", 100);
    Advance(kBufferTime);
    ASSERT_TRUE(working->WaitForCalls(2));
    const std::vector<RecordedCall> calls = failing->Calls();
    // A retry of "One" would show here as a third call or as an extra event in the second.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(SourcesOf(calls[0]), std::vector<std::u16string>{u"One"});
    EXPECT_EQ(SourcesOf(calls[1]), std::vector<std::u16string>{u"Two"});
}

TEST_F(SubscriptionTest, TheSubscriptionKeepsTheServerRunningUntilItGoes) {
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription();
    ComPtr<EventSinkRecorder> sink = Advise(subscription.Get());
    ComPtr<IServerModule> module;
    ASSERT_EQ(server->GetServerModule(module.ReleaseAndGetAddressOf()), S_OK);
    // A plain pointer without a reference of its own, so it is used only while the module is still
    // held.
    TaskScheduler* scheduler = nullptr;
    ASSERT_EQ(module->GetScheduler(kAlarmEventPool, &scheduler), S_OK);
    // From here the test holds the module and the subscription, but no longer the server object.
    server.Reset();

    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ASSERT_EQ(
        PublishEvent(module.Get(), u"Still", u"", now, u"m", kCategorySystemMessage, 1, u"", {}),
        S_OK);
    // Moves the clock and wakes the scheduler directly, through the pointer fetched before the
    // server was released.
    clock.Advance(kBufferTime);
    scheduler->Wake();
    ASSERT_TRUE(sink->WaitForCalls(1));

    // Buffered at the release: dropped with the subscription, which takes the server with it.
    ASSERT_EQ(
        PublishEvent(module.Get(), u"Lost", u"", now, u"m", kCategorySystemMessage, 1, u"", {}),
        S_OK);
    // The module goes first, so that the subscription is the last of the test's references that
    // can keep the server alive.
    module.Reset();
    subscription.Reset();
    ComPtr<ServerModule> instance;
    // The registry no longer finds an instance, so releasing the subscription has ended the
    // server.
    EXPECT_EQ(ServerRegistry::Instance().GetModule(0, instance.ReleaseAndGetAddressOf()), E_FAIL);
    EXPECT_EQ(sink->CallCount(), 1u);
}

}  // namespace
