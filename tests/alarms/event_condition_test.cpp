// Event conditions: update brackets and their change masks, transitions and acknowledgement, as
// the events that reach a client's sink show them.
#include <functional>

#include "tests/alarms/event_server_fixture.h"

namespace {

// Drives one limit condition through its setters and checks the change mask and fields of the
// events that a subscription's sink records. The fixture advises the sink before it builds the
// condition. A test then changes the condition and calls Flush, which advances the clock by one
// buffer period and waits until the sink holds the given total. The sink's list is never cleared,
// so totals are cumulative: the second event of a test needs a total of 2 and is read at index 1.
constexpr WORD kEnabledAcked = OPC_CONDITION_ENABLED | OPC_CONDITION_ACKED;

class ConditionEventsTest : public EventServerTest {
  protected:
    void SetUp() override {
        EventServerTest::SetUp();
        subscription = NewSubscription();
        ASSERT_TRUE(subscription);
        sink = Advise(subscription.Get());
        // Building the condition must leave no event in the sink advised above, since the tests
        // count their events from zero.
        condition = TankCondition();
    }

    ComPtr<IOPCEventSubscriptionMgt> subscription;
    ComPtr<EventSinkRecorder> sink;
    ComPtr<EventCondition> condition;
};

TEST_F(ConditionEventsTest, NestedBracketsGiveOneEventWithEveryChangeWhenTheOutermostCloses) {
    const FILETIME raised = Now();
    condition->BeginUpdate();
    condition->BeginUpdate();
    ASSERT_EQ(condition->SetActive(u"HI", raised), S_OK);
    // The depth goes 1, 2 and now back to 1, so nothing is published yet and the quality set next
    // joins the same event. If this inner close published, the sink would hold two events.
    condition->EndUpdate();
    condition->SetQuality(0x40, raised);
    condition->EndUpdate();

    const auto events = Flush(sink.Get(), 1);
    ASSERT_EQ(events.size(), 1u);
    const RecordedEvent& e = events[0];
    // Severity and message are in the mask because going active at HI brings in that
    // sub-condition's 500 and "high". OPC_CHANGE_SUBCONDITION is absent: rising from inactive
    // counts as a change of active state, not as a move.
    EXPECT_EQ(e.changeMask, OPC_CHANGE_ACTIVE_STATE | OPC_CHANGE_QUALITY | OPC_CHANGE_SEVERITY |
                                OPC_CHANGE_MESSAGE);
    // The acknowledged bit stays set because nobody asked for an acknowledgement before the
    // activation.
    EXPECT_EQ(e.newState, kEnabledAcked | OPC_CONDITION_ACTIVE);
    EXPECT_EQ(e.eventType, OPC_CONDITION_EVENT);
    EXPECT_EQ(e.category, kCategoryLimit);
    EXPECT_EQ(e.source, kSource);
    EXPECT_EQ(e.conditionName, kConditionLimitExceeded);
    EXPECT_EQ(e.subConditionName, u"HI");
    EXPECT_EQ(e.severity, 500u);
    EXPECT_EQ(e.message, u"high");
    EXPECT_EQ(e.quality, 0x40);
    EXPECT_EQ(e.cookie, condition->GetCookie());
    EXPECT_TRUE(e.time == raised);
    EXPECT_TRUE(e.activeTime == raised);
}

// Each step changes nothing; the quality toggle after it shows that it left no bit behind.
TEST_F(ConditionEventsTest, SettersThatChangeNothingSetNoBit) {
    const FILETIME t = Now();
    const CVariant one(1.0);
    WORD quality = 0xC0;
    // The lambdas capture by reference. The first step reads quality while it still holds the
    // starting 0xC0, so it sets the value the condition already has. The last two write an
    // attribute and the table entry of LO, which is not the active sub-condition.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"quality as it is", [&] { condition->SetQuality(quality, t); }},
        {"inactive again", [&] { condition->SetInactive(t); }},
        {"no defaults while inactive", [&] { condition->SetDefaults(0, false, u""); }},
        {"category", [&] { condition->SetCategory(kCategoryLimit); }},
        {"ack required", [&] { condition->SetAckRequired(false); }},
        {"event time", [&] { condition->SetEventTime(t); }},
        {"attribute", [&] { condition->SetAttribute(kAttrCV, one); }},
        {"sub-condition table", [&] { condition->SetSubConditionSeverity(u"LO", 300); }},
    };
    size_t expected = 0;
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        // The toggle guarantees a real change each round: 0xC0 to 0x40, then back to 0xC0. A step
        // that published by itself would make the count too high, and one that only left a bit
        // pending would show it in this event's mask.
        quality = quality == 0xC0 ? 0x40 : 0xC0;
        condition->SetQuality(quality, t);
        const auto events = Flush(sink.Get(), ++expected);
        ASSERT_EQ(events.size(), expected);
        EXPECT_EQ(events.back().changeMask, OPC_CHANGE_QUALITY);
    }
}

TEST_F(ConditionEventsTest, RaisingAgainAtTheSameSubConditionSetsNoBit) {
    const FILETIME t = Now();
    ASSERT_EQ(condition->SetActive(u"HI", t), S_OK);
    ASSERT_EQ(condition->SetActive(u"HI", t), S_OK);
    // The repeated raise returns S_OK without an event, so this quality change supplies the second
    // of the two events and would carry any bit the repeat had left.
    condition->SetQuality(0x40, t);
    const auto events = Flush(sink.Get(), 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].changeMask, OPC_CHANGE_QUALITY);
}

// HI and HI_HI configured alike still give the move its own event.
TEST_F(ConditionEventsTest, AMoveBetweenSubConditionsOfTheSameSeverityAndMessageIsAnEvent) {
    // HI_HI starts at 800 and "very high". Giving it HI's 500 and "high" takes the severity and
    // message bits out of play, so the sub-condition bit alone must trigger the event.
    ASSERT_EQ(condition->SetSubConditionSeverity(u"HI_HI", 500), S_OK);
    ASSERT_EQ(condition->SetSubConditionMessage(u"HI_HI", u"high"), S_OK);
    const FILETIME t = Now();
    ASSERT_EQ(condition->SetActive(u"HI", t), S_OK);
    ASSERT_EQ(condition->SetActive(u"HI_HI", t), S_OK);
    const auto events = Flush(sink.Get(), 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].changeMask, OPC_CHANGE_SUBCONDITION);
    EXPECT_EQ(events[1].subConditionName, u"HI_HI");
}

TEST_F(ConditionEventsTest, HiThenHiHiWithAckRequiredIsUnacknowledgedAgain) {
    const FILETIME first = Now();
    // Ack required has to be set before SetActive, which then leaves the condition unacknowledged.
    condition->SetAckRequired(true);
    ASSERT_EQ(condition->SetActive(u"HI", first), S_OK);
    ASSERT_EQ(condition->Acknowledge(u"operator", u"", first, condition->GetCookie()), S_OK);
    // Moves the clock so that second differs from first; otherwise the active time check at the
    // end would prove nothing.
    Advance(10);
    const FILETIME second = Now();
    // The flag is raised again for the move, because an acknowledgement event already reports it
    // as false.
    condition->SetAckRequired(true);
    ASSERT_EQ(condition->SetActive(u"HI_HI", second), S_OK);

    const auto events = Flush(sink.Get(), 3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].newState, OPC_CONDITION_ENABLED | OPC_CONDITION_ACTIVE);
    EXPECT_TRUE(events[0].ackRequired);
    EXPECT_EQ(events[1].newState, kEnabledAcked | OPC_CONDITION_ACTIVE);
    const RecordedEvent& again = events[2];
    // The ack bit is here because the state went from acknowledged back to unacknowledged. There
    // is no active state bit, as the condition was active before and after the move.
    EXPECT_EQ(again.changeMask, OPC_CHANGE_ACK_STATE | OPC_CHANGE_SUBCONDITION |
                                    OPC_CHANGE_SEVERITY | OPC_CHANGE_MESSAGE);
    EXPECT_EQ(again.newState, OPC_CONDITION_ENABLED | OPC_CONDITION_ACTIVE);
    EXPECT_EQ(again.subConditionName, u"HI_HI");
    EXPECT_EQ(again.severity, 800u);
    // The active time follows the move to HI_HI and does not keep the first activation's time.
    EXPECT_TRUE(again.activeTime == second);
}

TEST_F(ConditionEventsTest, DefaultsApplyAtOnceWhileInactiveAndAgainAtEachReturnToNormal) {
    condition->SetDefaults(100, true, u"normal");
    const FILETIME raised = Now();
    ASSERT_EQ(condition->SetActive(u"HI", raised), S_OK);
    Advance(10);
    const FILETIME cleared = Now();
    condition->SetInactive(cleared);

    const auto events = Flush(sink.Get(), 3);
    ASSERT_EQ(events.size(), 3u);
    // The first event comes from SetDefaults itself: the condition is inactive, so 100 and
    // "normal" take effect without waiting for a transition.
    EXPECT_EQ(events[0].changeMask, OPC_CHANGE_SEVERITY | OPC_CHANGE_MESSAGE);
    EXPECT_EQ(events[0].severity, 100u);
    EXPECT_EQ(events[0].message, u"normal");
    const RecordedEvent& normal = events[2];
    // Severity goes from 500 back to 100 and the message from "high" to "normal". The
    // sub-condition name becomes empty, yet this sets no sub-condition bit.
    EXPECT_EQ(normal.changeMask,
              OPC_CHANGE_ACTIVE_STATE | OPC_CHANGE_SEVERITY | OPC_CHANGE_MESSAGE);
    EXPECT_EQ(normal.newState, kEnabledAcked);
    EXPECT_EQ(normal.severity, 100u);
    EXPECT_EQ(normal.message, u"normal");
    EXPECT_EQ(normal.subConditionName, u"");
    EXPECT_TRUE(normal.time == cleared);
    // The event's own time is that of the return to normal, while the active time still tells when
    // the condition was raised.
    EXPECT_TRUE(normal.activeTime == raised);
}

TEST_F(ConditionEventsTest, AcknowledgementGivesOneEventWithTheAckBitAndTheAcknowledger) {
    const DWORD ackComment = kAttrAckComment;
    // Selecting the comment attribute for the category makes the acknowledgement event carry the
    // comment as its single attribute, checked at the end.
    ASSERT_EQ(
        subscription->SelectReturnedAttributes(kCategoryLimit, 1, const_cast<DWORD*>(&ackComment)),
        S_OK);
    const FILETIME raised = Now();
    condition->SetAckRequired(true);
    ASSERT_EQ(condition->SetActive(u"HI", raised), S_OK);
    // The activation is flushed first, so the acknowledgement is alone in the next buffer period
    // and sits at index 1.
    ASSERT_EQ(Flush(sink.Get(), 1).size(), 1u);
    Advance(10);
    const FILETIME acknowledged = Now();

    ASSERT_EQ(condition->Acknowledge(u"operator", u"seen it", raised, condition->GetCookie()),
              S_OK);
    const auto events = Flush(sink.Get(), 2);
    ASSERT_EQ(events.size(), 2u);
    const RecordedEvent& ack = events[1];
    EXPECT_EQ(ack.changeMask, OPC_CHANGE_ACK_STATE);
    EXPECT_EQ(ack.newState, kEnabledAcked | OPC_CONDITION_ACTIVE);
    EXPECT_FALSE(ack.ackRequired);
    EXPECT_EQ(ack.actorId, u"operator");
    EXPECT_TRUE(ack.time == acknowledged);
    ASSERT_EQ(ack.attributes.size(), 1u);
    EXPECT_EQ(ack.attributes[0], CVariant(u"seen it"));
}

// The checks come in this order, and a refused acknowledgement changes nothing.
TEST_F(ConditionEventsTest, AcknowledgementChecksAlreadyAckedThenActiveTimeThenCookie) {
    const FILETIME raised = Now();
    // One tick, 100 ns, later than the real active time: the smallest difference the check has to
    // notice.
    const FILETIME other{raised.dwLowDateTime + 1, raised.dwHighDateTime};
    const DWORD cookie = condition->GetCookie();
    // The condition has not been raised and counts as acknowledged, so that answer wins although
    // both time and cookie are wrong.
    EXPECT_EQ(condition->Acknowledge(u"op", u"", other, cookie + 1), OPC_S_ALREADYACKED);

    condition->SetAckRequired(true);
    ASSERT_EQ(condition->SetActive(u"HI", raised), S_OK);
    struct Case {
        const char* name;
        FILETIME activeTime;
        DWORD cookie;
        HRESULT expected;
    };
    // The first row has both values wrong and gets the time error, which shows that the time is
    // checked before the cookie. The other rows break one value each.
    for (const Case& c : {Case{"wrong time and cookie", other, cookie + 1, OPC_E_INVALIDTIME},
                          Case{"wrong time", other, cookie, OPC_E_INVALIDTIME},
                          Case{"wrong cookie", raised, cookie + 1, E_INVALIDARG}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(condition->Acknowledge(u"op", u"", c.activeTime, c.cookie), c.expected);
        EXPECT_TRUE(condition->IsActiveOrUnacknowledged());
    }
    // The right time and cookie still succeed, so the three refusals above did not use up the
    // acknowledgement.
    EXPECT_EQ(condition->Acknowledge(u"op", u"", raised, cookie), S_OK);
    EXPECT_EQ(condition->Acknowledge(u"op", u"", raised, cookie), OPC_S_ALREADYACKED);
    EXPECT_EQ(Flush(sink.Get(), 2).size(), 2u);  // the activation and one acknowledgement
}

TEST_F(ConditionEventsTest, UnknownSubConditionsAreRefused) {
    EXPECT_EQ(condition->SetActiveSingle(Now()), E_INVALIDARG);  // a limit has no "Default"
    // Names must match in full: HIGH is refused although it begins with the known name HI.
    EXPECT_EQ(condition->SetActive(u"HIGH", Now()), E_INVALIDARG);
    EXPECT_EQ(condition->SetSubConditionSeverity(u"Default", 1), E_INVALIDARG);
    EXPECT_FALSE(condition->IsActiveOrUnacknowledged());
}

}  // namespace
