// Subscription state: the revision of buffer time and maximum size, activation and the send
// task's period, the methods the subscription does not offer, and its call counters.
#include "alarms/COPCEventSubscription.h"
#include "alarms/call_counters.h"
#include "tests/alarms/subscription_fixture.h"

namespace {

// One SetState call and what must come back. A null pointer means the argument is not given, which
// differs from a given 0. In the first row both are 0: the time rises to 50, the size becomes
// 10000, and of the two results only the one for the size is returned. In the second row the size
// is absent and stays at 100.
struct StateCase {
    const char* name;
    const DWORD* bufferTime;
    const DWORD* maxSize;
    DWORD revisedBufferTime;
    DWORD revisedMaxSize;
    HRESULT result;
};

// Named objects rather than literals, because the table stores their addresses.
constexpr DWORD k0 = 0, k49 = 49, k50 = 50, k1000 = 1000, k9999 = 9999, k10000 = 10000,
                k10001 = 10001;

// The subscription starts at 1000 ms and 100 events.
const StateCase kStateCases[] = {
    {"zero_time_and_size_revise_and_size_wins", &k0, &k0, 50, 10000, OPC_S_INVALIDMAXSIZE},
    {"time_1000_and_no_size_keeps_the_size", &k1000, nullptr, 1000, 100, S_OK},
    {"time_below_50_is_raised", &k49, nullptr, 50, 100, OPC_S_INVALIDBUFFERTIME},
    {"time_50_is_kept", &k50, nullptr, 50, 100, S_OK},
    {"size_above_10000_is_capped", nullptr, &k10001, 1000, 10000, OPC_S_INVALIDMAXSIZE},
    {"size_10000_is_kept", nullptr, &k10000, 1000, 10000, S_OK},
    {"size_9999_is_kept", nullptr, &k9999, 1000, 9999, S_OK},
    {"nothing_given_keeps_both", nullptr, nullptr, 1000, 100, S_OK},
    {"both_revised_gives_the_size_result", &k49, &k10001, 50, 10000, OPC_S_INVALIDMAXSIZE},
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class SubscriptionStateTest : public SubscriptionTest,
                              public ::testing::WithParamInterface<StateCase> {};

TEST_P(SubscriptionStateTest, SetStateRevisesAsTheRulesSay) {
    const StateCase& c = GetParam();
    // The arguments are the maximum size first, then the buffer time. These starting values are
    // what a row with a null pointer expects to get back.
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription(100, 1000);
    // Copies, because SetState takes pointers to non-const values and the constants are shared
    // between rows. The 0 used for an absent value is never passed on; the call below sends a null
    // pointer instead.
    DWORD bufferTime = c.bufferTime ? *c.bufferTime : 0;
    DWORD maxSize = c.maxSize ? *c.maxSize : 0;
    DWORD revisedTime = 0;
    DWORD revisedSize = 0;
    EXPECT_EQ(subscription->SetState(nullptr, c.bufferTime ? &bufferTime : nullptr,
                                     c.maxSize ? &maxSize : nullptr, 7, &revisedTime, &revisedSize),
              c.result);
    EXPECT_EQ(revisedTime, c.revisedBufferTime);
    EXPECT_EQ(revisedSize, c.revisedMaxSize);
}

// The row's name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SubscriptionStateTest, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubscriptionTest, CreationRevisesLikeSetStateAndNeedsBothRevisedPointers) {
    ComPtr<IUnknown> made;
    DWORD revisedTime = 0;
    DWORD revisedSize = 0;
    // Creation follows the first row of the table: 0 ms becomes 50, size 0 becomes 10000, and the
    // result for the size wins.
    EXPECT_EQ(
        server->CreateEventSubscription(TRUE, 0, 0, 1, IID_IOPCEventSubscriptionMgt,
                                        made.ReleaseAndGetAddressOf(), &revisedTime, &revisedSize),
        OPC_S_INVALIDMAXSIZE);
    EXPECT_EQ(revisedTime, 50u);
    EXPECT_EQ(revisedSize, 10000u);

    // Created past the event server, with a null pointer for the revised time. The buffer time of
    // 100 and the size of 10 are both in range, so the refusal can only come from that pointer,
    // and no object may be handed out.
    ComPtr<COPCEventSubscription> direct;
    EXPECT_EQ(COPCEventSubscription::Create(component, nullptr, TRUE, 100, 10, 1, direct, nullptr,
                                            &revisedSize),
              E_INVALIDARG);
    EXPECT_FALSE(direct);

    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription();
    // 5 is an acceptable size, so here too the missing pointer for the revised size is what causes
    // the refusal.
    DWORD size = 5;
    EXPECT_EQ(subscription->SetState(nullptr, nullptr, &size, 7, &revisedTime, nullptr),
              E_INVALIDARG);
}

TEST_F(SubscriptionTest, OffersNeitherTheSecondInterfaceNorTheReadingMethods) {
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription();
    ComPtr<IUnknown> second;
    EXPECT_EQ(
        subscription->QueryInterface(IID_IOPCEventSubscriptionMgt2,
                                     reinterpret_cast<void**>(second.ReleaseAndGetAddressOf())),
        E_NOINTERFACE);
    // One variable serves several out parameters, which does no harm because none of the results
    // is read.
    DWORD value = 0;
    BOOL active = FALSE;
    OPCHANDLE handle = 0;
    DWORD* ids = nullptr;
    LPWSTR* names = nullptr;
    EXPECT_EQ(subscription->GetState(&active, &value, &value, &handle), E_NOTIMPL);
    EXPECT_EQ(subscription->GetFilter(&value, &value, &ids, &value, &value, &value, &names, &value,
                                      &names),
              E_NOTIMPL);
    EXPECT_EQ(subscription->GetReturnedAttributes(kCategoryLimit, &value, &ids), E_NOTIMPL);
    EXPECT_EQ(subscription->CancelRefresh(1), E_NOTIMPL);
}

// Calls each of the eight methods once and then reads their counters. The results are ignored on
// purpose: several calls are unimplemented or are given a connection that does not exist, and they
// must count all the same. Creating the subscription must not add to the SetState counter.
TEST_F(SubscriptionTest, EveryMethodCountsItsCall) {
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription();
    DWORD value = 0;
    DWORD revised = 0;
    subscription->SetFilter(OPC_ALL_EVENTS, 0, nullptr, 1, 1000, 0, nullptr, 0, nullptr);
    subscription->GetFilter(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr);
    subscription->SelectReturnedAttributes(kCategoryLimit, 0, nullptr);
    subscription->GetReturnedAttributes(kCategoryLimit, nullptr, nullptr);
    subscription->Refresh(99);
    subscription->CancelRefresh(99);
    subscription->GetState(nullptr, nullptr, nullptr, nullptr);
    subscription->SetState(nullptr, nullptr, nullptr, 7, &value, &revised);
    // The loop relies on the eight counter ids being consecutive, from SetFilter to SetState. A
    // counter added between them would need a call above.
    for (DWORD id = ae_counter::SubscriptionSetFilter; id <= ae_counter::SubscriptionSetState; ++id)
        EXPECT_EQ(Counter(id), 1u) << "counter " << id;
}

TEST_F(SubscriptionTest, AnInactiveSubscriptionTakesNothingUntilActivated) {
    // Created inactive, with the sink connected from the start, so activation is the only thing
    // that changes between the two events.
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription(0, kBufferTime, FALSE);
    ComPtr<EventSinkRecorder> sink = Advise(subscription.Get());
    Publish(u"Before", 100);
    Advance(kBufferTime);
    // The absence of a call cannot be waited for, so the pool is given time to settle before the
    // count is read.
    Settle();
    EXPECT_EQ(sink->CallCount(), 0u);

    BOOL active = TRUE;
    DWORD revisedTime = 0;
    DWORD revisedSize = 0;
    ASSERT_EQ(subscription->SetState(&active, nullptr, nullptr, 7, &revisedTime, &revisedSize),
              S_OK);
    Publish(u"After", 100);
    Advance(kBufferTime);
    ASSERT_TRUE(sink->WaitForCalls(1));
    const std::vector<RecordedEvent> events = sink->Events();
    // Exactly one event shows that "Before" was dropped and not merely held back until activation.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, u"After");
}

TEST_F(SubscriptionTest, DeactivationSendsWhatWasBufferedAndStopsTheSends) {
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription();
    ComPtr<EventSinkRecorder> sink = Advise(subscription.Get());
    // Stays in the buffer, because the clock has not moved since the subscription was made.
    Publish(u"Buffered", 100);
    BOOL active = FALSE;
    DWORD revisedTime = 0;
    DWORD revisedSize = 0;
    ASSERT_EQ(subscription->SetState(&active, nullptr, nullptr, 7, &revisedTime, &revisedSize),
              S_OK);
    // Read without a wait or a clock step: SetState itself delivers the buffered event before it
    // returns.
    ASSERT_EQ(sink->CallCount(), 1u);
    Publish(u"Ignored", 100);
    // A whole buffer time passes, so a send task that was still running would have its chance to
    // deliver "Ignored".
    Advance(kBufferTime);
    Settle();
    EXPECT_EQ(sink->CallCount(), 1u);
}

TEST_F(SubscriptionTest, ANewBufferTimeGivesTheSendTaskItsPeriod) {
    // Starts with a period far longer than the test advances. If the old 10000 ms stayed in force,
    // nothing would arrive after 200 ms and the last check would fail.
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription(0, 10000);
    ComPtr<EventSinkRecorder> sink = Advise(subscription.Get());
    DWORD bufferTime = 200;
    DWORD revisedTime = 0;
    DWORD revisedSize = 0;
    ASSERT_EQ(subscription->SetState(nullptr, &bufferTime, nullptr, 7, &revisedTime, &revisedSize),
              S_OK);
    Publish(u"Quick", 100);
    // One millisecond short of the new period nothing may be sent; the next step reaches 200 ms
    // exactly.
    Advance(199);
    Settle();
    EXPECT_EQ(sink->CallCount(), 0u);
    Advance(1);
    EXPECT_TRUE(sink->WaitForCalls(1));
}

TEST_F(SubscriptionTest, ShrinkingBelowWhatIsBufferedSendsItFirst) {
    ComPtr<IOPCEventSubscriptionMgt> subscription = NewSubscription(10);
    ComPtr<EventSinkRecorder> sink = Advise(subscription.Get());
    // Makes the sources S0, S1 and S2, well under the maximum of 10, so nothing is sent yet.
    for (DWORD i = 0; i < 3; ++i) Publish(u"S" + std::u16string(1, u'0' + i), 100);
    DWORD maxSize = 2;
    DWORD revisedTime = 0;
    DWORD revisedSize = 0;
    ASSERT_EQ(subscription->SetState(nullptr, nullptr, &maxSize, 7, &revisedTime, &revisedSize),
              S_OK);
    // Three buffered events exceed the new maximum of 2, so they go out during SetState, again
    // with no clock step. They leave as one call of three, not cut to the new size.
    ASSERT_EQ(sink->CallCount(), 1u);
    EXPECT_EQ(sink->Calls()[0].events.size(), 3u);
}

}  // namespace
