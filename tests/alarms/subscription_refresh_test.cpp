// Refresh: the conditions that are active or unacknowledged, in batches of the maximum size, to
// the asking connection only, one refresh at a time.
#include <thread>

#include "tests/alarms/subscription_fixture.h"

namespace {

// Of the six conditions made here a refresh reports five: the four active ones and B.Unacked.
// B.Normal is the control that must stay out. The tests count on that number when they work out
// batches.
class SubscriptionRefreshTest : public SubscriptionTest {
  protected:
    // Four active conditions, one inactive but unacknowledged, one back to normal and
    // acknowledged; made before any subscription, so no buffer holds their events.
    void SetUp() override {
        SubscriptionTest::SetUp();
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        // The area is the first letter of the name, so "A.One" lies in area "A". The temporary
        // pointer lives to the end of the statement, long enough for Raise; afterwards the test
        // holds no reference, and the refresh still finds the condition.
        for (const char16_t* name : {u"A.One", u"A.Two", u"A.Three", u"B.Four"})
            Raise(LimitCondition(name, std::u16string_view(name).substr(0, 1)).Get());
        ComPtr<EventCondition> unacked = LimitCondition(u"B.Unacked", u"B");
        // This is what sets B.Unacked apart from B.Normal: both are raised and then made inactive,
        // but only this one still waits for an acknowledgement. It is set before the raise, so the
        // activation already asks for one.
        unacked->SetAckRequired(true);
        Raise(unacked.Get());
        unacked->SetInactive(now);
        ComPtr<EventCondition> normal = LimitCondition(u"B.Normal", u"B");
        Raise(normal.Get());
        normal->SetInactive(now);
    }

    static std::vector<size_t> BatchSizes(const std::vector<RecordedCall>& calls) {
        std::vector<size_t> sizes;
        for (const RecordedCall& call : calls) sizes.push_back(call.events.size());
        return sizes;
    }
};

// The expected number of events in each callback, in order. Five events at a maximum of 2 give 2,
// 2 and 1. At a maximum of 5 the first call is full, and an empty call follows to carry the
// last-refresh mark. A maximum of 0 is revised to 10000, so all five fit in one call.
struct BatchCase {
    DWORD maxSize;
    std::vector<size_t> batches;
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << "max size " << c.maxSize;
}

class RefreshBatchTest : public SubscriptionRefreshTest,
                         public ::testing::WithParamInterface<BatchCase> {};

TEST_P(RefreshBatchTest, SendsFullBatchesThenTheRestAsTheLast) {
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription(GetParam().maxSize);
    DWORD cookie = 0;
    ComPtr<EventSinkRecorder> sink = Advise(subscription.Get(), &cookie);
    ASSERT_EQ(subscription->Refresh(cookie), S_OK);
    const std::vector<size_t>& expected = GetParam().batches;
    // No clock movement is needed: a refresh is sent without waiting for the buffer time.
    ASSERT_TRUE(sink->WaitForCalls(expected.size()));
    const std::vector<RecordedCall> calls = sink->Calls();
    EXPECT_EQ(BatchSizes(calls), expected);
    std::vector<std::u16string> sources;
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_TRUE(calls[i].refresh);
        // The mark belongs on the final call alone, even when that call is empty, as in the case
        // with a maximum of 5.
        EXPECT_EQ(calls[i].lastRefresh, i + 1 == calls.size() ? TRUE : FALSE);
        EXPECT_EQ(calls[i].clientSubscription, 7u);
        for (const RecordedEvent& e : calls[i].events) sources.push_back(e.source);
    }
    // In the conditions' stored order (by source).
    EXPECT_EQ(sources, (std::vector<std::u16string>{u"A.One", u"A.Three", u"A.Two", u"B.Four",
                                                    u"B.Unacked"}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RefreshBatchTest,
                         ::testing::Values(BatchCase{2, {2, 2, 1}}, BatchCase{5, {5, 0}},
                                           BatchCase{0, {5}}),
                         [](const auto& info) {
                             // A gtest parameter name may hold only letters, digits and
                             // underscores, hence no spaces in it.
                             return "max_size_" + std::to_string(info.param.maxSize);
                         });

TEST_F(SubscriptionRefreshTest, PassesTheFilterAndGoesOnlyToTheAskingConnection) {
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription();
    DWORD cookie = 0;
    ComPtr<EventSinkRecorder> asking = Advise(subscription.Get(), &cookie);
    ComPtr<EventSinkRecorder> other = Advise(subscription.Get());
    // The interface takes non-const strings, so the literal needs the cast. Area "B" cuts the five
    // refreshable conditions down to B.Four and B.Unacked.
    LPWSTR areas[] = {const_cast<LPWSTR>(u"B")};
    ASSERT_EQ(subscription->SetFilter(OPC_ALL_EVENTS, 0, nullptr, 1, 1000, 1, areas, 0, nullptr),
              S_OK);
    ASSERT_EQ(subscription->Refresh(cookie), S_OK);
    ASSERT_TRUE(asking->WaitForCalls(1));
    const std::vector<RecordedEvent> events = asking->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].source, u"B.Four");
    EXPECT_EQ(events[1].source, u"B.Unacked");
    // With a full buffer time gone, an ordinary send would be due as well, so the second sink's
    // silence covers both routes.
    Advance(kBufferTime);
    Settle();
    EXPECT_EQ(other->CallCount(), 0u);
}

TEST_F(SubscriptionRefreshTest, WhileOneRunsRefreshAndSetFilterAreBusy) {
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription(2);
    DWORD cookie = 0;
    ComPtr<EventSinkRecorder> sink = Advise(subscription.Get(), &cookie);
    // A held sink keeps its callback from returning, which keeps the refresh running for as long
    // as the test needs.
    sink->Hold();
    ASSERT_EQ(subscription->Refresh(cookie), S_OK);
    // Checked twice: here right after the call that started the refresh, when no callback need
    // have arrived yet, and again below while the first callback is held.
    EXPECT_EQ(subscription->Refresh(cookie), OPC_E_BUSY);
    ASSERT_TRUE(sink->WaitForCalls(1));
    EXPECT_EQ(subscription->Refresh(cookie), OPC_E_BUSY);
    EXPECT_EQ(subscription->SetFilter(OPC_ALL_EVENTS, 0, nullptr, 1, 1000, 0, nullptr, 0, nullptr),
              OPC_E_BUSY);
    // Argument errors come before the refresh check.
    EXPECT_EQ(subscription->SetFilter(8, 0, nullptr, 1, 1000, 0, nullptr, 0, nullptr),
              E_INVALIDARG);
    sink->Let();
    // Five events at a maximum of 2 make three calls.
    ASSERT_TRUE(sink->WaitForCalls(3));
    // The third call being recorded does not mean the refresh is over, since its running mark
    // clears only after that callback has returned. Hence the retry instead of a single check.
    EXPECT_TRUE(WaitUntil([&] {
        return subscription->SetFilter(OPC_ALL_EVENTS, 0, nullptr, 1, 1000, 0, nullptr, 0,
                                       nullptr) == S_OK;
    }));
}

TEST_F(SubscriptionRefreshTest, ReleasingTheSubscriptionDuringARefreshWaitsForItsEnd) {
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription(2);
    DWORD cookie = 0;
    ComPtr<EventSinkRecorder> sink = Advise(subscription.Get(), &cookie);
    sink->Hold();
    ASSERT_EQ(subscription->Refresh(cookie), S_OK);
    ASSERT_TRUE(sink->WaitForCalls(1));
    // The release blocks until the refresh ends, and the refresh cannot end while the sink is
    // held. It therefore needs its own thread; on this one, Let would never be reached. This
    // thread leaves subscription alone until the join.
    std::thread releaser([&] { subscription.Reset(); });
    // Gives the other thread time to get into the release before the sink is let go.
    Settle();
    sink->Let();
    releaser.join();
    // No wait is needed: once the release has returned, all three batches have been delivered.
    EXPECT_EQ(sink->CallCount(), 3u);
}

TEST_F(SubscriptionRefreshTest, AnUnknownConnectionIsRefused) {
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription();
    DWORD cookie = 0;
    // The returned sink pointer is dropped at once; the connection keeps the sink by its own
    // reference. It is the only connection, so cookie + 1 names none.
    Advise(subscription.Get(), &cookie);
    EXPECT_EQ(subscription->Refresh(cookie + 1), E_INVALIDARG);
    EXPECT_EQ(subscription->Refresh(cookie), S_OK);  // the refusal left no refresh running
}

}  // namespace
