// The limit and digital evaluators, driven value by value and observed through their condition.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "alarms/AlarmEventComponent.h"
#include "alarms/DigitalSourceAlarm.h"
#include "alarms/EventCategories.h"
#include "alarms/LimitSourceAlarm.h"
#include "engine/address_space/COPCMemoryLeaf.h"
#include "platform/com/task_allocator.h"
#include "platform/oleaut/CVariant.h"

namespace {

using Limits = std::array<std::optional<double>, 4>;  // LO_LO, LO, HI, HI_HI; none: disabled

constexpr WORD kBad = OPC_QUALITY_BAD;
constexpr WORD kGood = OPC_QUALITY_GOOD;

// Builds a definition with one sub-condition per limit, in the order LO_LO, LO, HI, HI_HI. All
// require acknowledgement, and a limit without a value is disabled.
ComPtr<LimitAlarmDefinition> LimitDefinition(const Limits& limits) {
    static const char16_t* const names[] = {u"very low", u"low", u"high", u"very high"};
    ComPtr<LimitAlarmDefinition> definition;
    EXPECT_EQ(CreateComObject(definition), S_OK);
    definition->PercentDeadband = 2.5;
    definition->NormalMessageEnabled = true;
    definition->NormalMessage = u"level normal";
    for (int i = 0; i < 4; ++i) {
        LimitSubCondition& sub = definition->SubConditions[i];
        sub.Enabled = limits[i].has_value();
        // A disabled limit still holds a number, -1.0. An evaluator that overlooked Enabled would
        // see 1e6 above HI_HI and fail the cases that expect HI or normal.
        sub.Limit = limits[i].value_or(-1.0);
        sub.Message = names[i];
        // Gives 100, 200, 300 and 400 from LO_LO to HI_HI, so the severity alone tells which
        // sub-condition an event came from: HI is index 2 and gets 300.
        sub.Severity = 100 * (i + 1);
        sub.AckRequired = true;
    }
    return definition;
}

// alarmState is the value that raises the alarm; the opposite value is normal. With enabled false
// the definition is complete but its alarm goes unreported.
ComPtr<DigitalAlarmDefinition> DigitalDefinition(bool alarmState, bool enabled = true) {
    ComPtr<DigitalAlarmDefinition> definition;
    EXPECT_EQ(CreateComObject(definition), S_OK);
    definition->Enabled = enabled;
    definition->AlarmState = alarmState;
    definition->Message = u"tripped";
    definition->Severity = 700;
    definition->AckRequired = true;
    return definition;
}

// Releases what GetState allocated for the caller. The strings inside each array go before the
// array itself, because the array holds the only pointers to them.
void FreeState(OPCCONDITIONSTATE& state) {
    for (LPWSTR text : {state.szActiveSubCondition, state.szASCDefinition, state.szASCDescription,
                        state.szAcknowledgerID, state.szComment})
        CoTaskMemFree(text);
    for (LPWSTR* texts : {state.pszSCNames, state.pszSCDefinitions, state.pszSCDescriptions}) {
        // The null check guards the indexing; CoTaskMemFree itself accepts null, so the other
        // pointers need none.
        for (DWORD i = 0; texts && i < state.dwNumSCs; ++i) CoTaskMemFree(texts[i]);
        CoTaskMemFree(texts);
    }
    CoTaskMemFree(state.pdwSCSeverities);
    // The caller below asks for no attributes, so there are no VARIANTs in this array to clear
    // first.
    CoTaskMemFree(state.pEventAttributes);
    CoTaskMemFree(state.pErrors);
}

// A component without a module holds the conditions; no subscription is involved, so every
// check reads the condition's current state (its refresh event).
class SourceAlarmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(CreateComObject(component, static_cast<ServerModule*>(nullptr)), S_OK);
        ASSERT_EQ(COPCMemoryLeaf::Create(u"Level", leaf), S_OK);
        // The item text differs from the leaf name "Level" on purpose: messages show the text,
        // while the loop description shows the name.
        ASSERT_EQ(leaf->SetItemText(u"Tank 1 level"), S_OK);
    }

    // Creates the condition, binds the evaluator to the leaf and then connects the two. To attach
    // again within one test, call component->Stop() first, which releases the earlier condition. A
    // failed ASSERT here leaves only this helper, and the test goes on.
    void Attach(ComPtr<SourceAlarm> made, std::u16string_view conditionName,
                std::u16string_view format = u"%s %s") {
        source = std::move(made);
        ASSERT_EQ(component->CreateEventCondition(u"Line.Plc.Level", u"Line.Plc", conditionName,
                                                  condition),
                  S_OK);
        source->SetSource(*leaf, u"Line.Plc.Level");
        ASSERT_EQ(source->Initialize(condition.Get(), format), S_OK);
    }
    void AttachLimits(const Limits& limits, std::u16string_view format = u"%s %s") {
        AttachLimitDefinition(LimitDefinition(limits), format);
    }
    // Takes a finished definition, so a test can change single fields before the evaluator gets
    // it. The fixture keeps a reference in limitDefinition.
    void AttachLimitDefinition(ComPtr<LimitAlarmDefinition> definition,
                               std::u16string_view format) {
        limitDefinition = std::move(definition);
        Attach(ComPtr<SourceAlarm>::Adopt(new LimitSourceAlarm(limitDefinition)),
               kConditionLimitExceeded, format);
    }
    void AttachDigital(bool alarmState, bool enabled = true) {
        Attach(ComPtr<SourceAlarm>::Adopt(
                   new DigitalSourceAlarm(DigitalDefinition(alarmState, enabled))),
               kConditionDigitalException);
    }

    // Each call stamps its value one second after the last, as a FILETIME counts 100 ns units and
    // 10,000,000 of them make a second. The first value gets second 1, and time never stands still
    // or runs back, even across several Attach calls.
    void Feed(const VARIANT& value, WORD quality = kGood, HRESULT error = S_OK) {
        source->OnValue(value, quality, UInt64ToFileTime(++tick * 10'000'000ull), error);
    }
    // Integer literals convert to double here, so Feed(85) hands the evaluator a floating-point
    // 85.
    void Feed(double value, WORD quality = kGood) { Feed(CVariant(value), quality); }

    // Builds a new event from the condition's present state on each call. A test that checks
    // several fields of one state keeps the returned event.
    EventPtr Now() { return condition->MakeRefreshEvent(); }
    bool IsActive() { return (Now()->newState & OPC_CONDITION_ACTIVE) != 0; }
    // Returns nothing both for an attribute that was never set and for one set to VT_EMPTY. A test
    // that must tell the two apart calls FindAttribute itself.
    static std::optional<double> Number(const Event& event, DWORD id) {
        const VARIANT* value = event.FindAttribute(id);
        if (!value || value->vt == VT_EMPTY) return std::nullopt;
        EXPECT_EQ(value->vt, VT_R8);
        return value->dblVal;
    }

    // Members are destroyed in reverse order, so the evaluator's reference goes first and the
    // component's last.
    ComPtr<AlarmEventComponent> component;
    ComPtr<COPCMemoryLeaf> leaf;
    ComPtr<LimitAlarmDefinition> limitDefinition;
    ComPtr<EventCondition> condition;
    ComPtr<SourceAlarm> source;
    ULONGLONG tick = 0;
};

struct LimitCase {
    Limits limits;
    double value;
    const char16_t* subCondition;  // empty: normal
};

// A low limit catches values at or below it, a high limit values at or above it, and the outer
// limit goes before the inner one. So 10 is LO_LO although it is also below LO, 20 is LO,
// 20.000001 is normal and 90 is HI_HI rather than HI.
TEST_F(SourceAlarmTest, ALimitValuePicksLowLimitsFirstInclusiveAndOnlyEnabledOnes) {
    const Limits four = {10, 20, 80, 90};
    const LimitCase cases[] = {
        {four, 10, u"LO_LO"},
        {four, 15, u"LO"},
        {four, 20, u"LO"},
        {four, 50, u""},
        {four, 80, u"HI"},
        {four, 90, u"HI_HI"},
        {four, 95, u"HI_HI"},
        {four, -1e9, u"LO_LO"},
        {four, 20.000001, u""},
        // Overlapping limits: the low one is tested first.
        {{std::nullopt, 50, 40, std::nullopt}, 45, u"LO"},
        // Only HI enabled: far above any other limit it is still HI.
        {{std::nullopt, std::nullopt, 80, std::nullopt}, 1e6, u"HI"},
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, 1e6, u""},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.value);
        AttachLimits(c.limits);
        Feed(c.value);
        const EventPtr event = Now();
        EXPECT_EQ(event->subConditionName, c.subCondition);
        // An empty expected name starts with its terminator, so a normal case expects the active
        // bit to be clear.
        EXPECT_EQ((event->newState & OPC_CONDITION_ACTIVE) != 0, *c.subCondition != u'\0');
        EXPECT_EQ(Number(*event, kAttrCV), c.value);
        component->Stop();  // releases the condition, so the next case starts afresh
    }
}

TEST_F(SourceAlarmTest, SetUpGivesTheConditionItsCategoryDefaultsAndComposedMessages) {
    AttachLimits({10, 20, 80, 90});
    // No value has been fed yet, so everything read here comes from the set-up alone.
    EventPtr event = Now();
    EXPECT_EQ(event->category, kCategoryLimit);
    EXPECT_EQ(event->message, u"Tank 1 level level normal");  // the normal message, composed

    // 85 lies between HI 80 and HI_HI 90, so the third sub-condition becomes active with severity
    // 100 * 3 = 300.
    Feed(85);
    event = Now();
    EXPECT_EQ(event->message, u"Tank 1 level high");
    EXPECT_EQ(event->severity, 300u);
    EXPECT_EQ(event->newState & OPC_CONDITION_ACKED, 0) << "acknowledgement required";
    EXPECT_TRUE(event->ackRequired);

    OPCCONDITIONSTATE state{};
    ASSERT_EQ(condition->GetState(0, nullptr, state), S_OK);
    // Guards the loop and the index 0 below, which read the arrays up to this count.
    ASSERT_EQ(state.dwNumSCs, 4u);
    for (DWORD i = 0; i < state.dwNumSCs; ++i) {
        // LimitDefinition sets no definition text, so each sub-condition shows the default one.
        EXPECT_EQ(std::u16string(state.pszSCDefinitions[i]), u"Default Definition Text");
        EXPECT_EQ(state.pdwSCSeverities[i], 100 * (i + 1));
    }
    // LO_LO was never active, yet its description is already composed from the item text and its
    // message.
    EXPECT_EQ(std::u16string(state.pszSCDescriptions[0]), u"Tank 1 level very low");
    FreeState(state);
}

// Seen from the normal range outwards, the exceeded limit belongs to the present state, the next
// one lies further out and the previous one was crossed on the way. At 95 these are 90, none and
// 80; at 5 they are 10, none and 20.
TEST_F(SourceAlarmTest, TransitionsReportTheLimitsAroundTheNewState) {
    struct Step {
        double value;
        const char16_t* subCondition;
        std::optional<double> exceeded, next, previous;
    };
    // The steps run in order on one condition. Each must land in another state than the step
    // before it, because a value within the same state leaves the attributes as they were and the
    // check of kAttrCV would fail.
    const Step steps[] = {
        {85, u"HI", 80, 90, std::nullopt},
        {95, u"HI_HI", 90, std::nullopt, 80},
        {85, u"HI", 80, 90, std::nullopt},
        {50, u"", std::nullopt, std::nullopt, std::nullopt},
        {15, u"LO", 20, 10, std::nullopt},
        {5, u"LO_LO", 10, std::nullopt, 20},
        {50, u"", std::nullopt, std::nullopt, std::nullopt},
    };
    AttachLimits({10, 20, 80, 90});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value);
        Feed(step.value);
        const EventPtr event = Now();
        EXPECT_EQ(event->subConditionName, step.subCondition);
        EXPECT_EQ(Number(*event, kAttrCV), step.value);
        EXPECT_EQ(Number(*event, kAttrDeadband), 2.5);
        EXPECT_EQ(Number(*event, kAttrLimitValueExceeded), step.exceeded);
        EXPECT_EQ(Number(*event, kAttrNextLimit), step.next);
        EXPECT_EQ(Number(*event, kAttrPrevLimit), step.previous);
        // The loop description is the leaf's name and not its item text "Tank 1 level".
        const VARIANT* loop = event->FindAttribute(kAttrLoopDesc);
        ASSERT_TRUE(loop && loop->vt == VT_BSTR);
        EXPECT_EQ(std::u16string(loop->bstrVal), u"Level");
    }
}

TEST_F(SourceAlarmTest, NeighbourLimitsThatAreDisabledAreReportedEmpty) {
    // LO_LO and HI_HI are disabled but hold -1.0 in the definition, so that number must not turn
    // up as the next limit.
    AttachLimits({std::nullopt, 20, 80, std::nullopt});
    Feed(15);
    EXPECT_EQ(Number(*Now(), kAttrNextLimit), std::nullopt);
    // 85 moves the state straight from LO to HI, where the disabled neighbour is HI_HI.
    Feed(85);
    EXPECT_EQ(Number(*Now(), kAttrNextLimit), std::nullopt);
}

TEST_F(SourceAlarmTest, TheFirstGoodValueAlwaysTransitionsEvenToNormal) {
    AttachLimits({10, 20, 80, 90});
    // Before the first value the attribute is missing altogether, not merely empty.
    EXPECT_EQ(Now()->FindAttribute(kAttrCV), nullptr);
    // 50 is normal and the condition is already inactive, yet the first value counts as a
    // transition and fills in the attributes and the quality.
    Feed(50);
    const EventPtr event = Now();
    EXPECT_FALSE(event->newState & OPC_CONDITION_ACTIVE);
    EXPECT_EQ(Number(*event, kAttrCV), 50);
    EXPECT_EQ(Number(*event, kAttrDeadband), 2.5);
    EXPECT_EQ(event->quality, kGood);
    // Within the same state nothing is rewritten.
    Feed(60);
    // The attribute holds the value of the last transition, 50, and not the latest reading of 60.
    EXPECT_EQ(Number(*Now(), kAttrCV), 50);
}

TEST_F(SourceAlarmTest, BadQualityKeepsTheStateButReachesTheCondition) {
    AttachLimits({10, 20, 80, 90});
    Feed(85);
    // With good quality, 50 would end the alarm. With bad quality only the quality is passed on:
    // HI stays active and the current value stays 85.
    Feed(50, kBad);
    EventPtr event = Now();
    EXPECT_EQ(event->subConditionName, u"HI");
    EXPECT_EQ(event->quality, kBad);
    EXPECT_EQ(Number(*event, kAttrCV), 85);

    // A failed item changes nothing at all, not even the quality.
    Feed(CVariant(5.0), kGood, E_FAIL);
    // The failed value came with good quality, so a quality that is still bad shows that the error
    // was looked at first.
    EXPECT_EQ(Now()->quality, kBad);
    EXPECT_EQ(Now()->subConditionName, u"HI");

    // A good value that is no number passes its quality on and leaves the state.
    Feed(CVariant(u"not a number"), kGood);
    event = Now();
    EXPECT_EQ(event->quality, kGood);
    EXPECT_EQ(event->subConditionName, u"HI");

    // A usable value ends the alarm at once, so the values ignored above have not blocked the
    // evaluator.
    Feed(50);
    EXPECT_FALSE(IsActive());
}

struct DigitalCase {
    bool alarmState;
    bool value;
    bool active;
};

// The alarm is active exactly when the value equals the alarm state, so false raises it when the
// alarm state is false.
TEST_F(SourceAlarmTest, ADigitalValueRaisesTheAlarmWhenItMatchesTheAlarmState) {
    const DigitalCase cases[] = {
        {true, true, true}, {true, false, false}, {false, false, true}, {false, true, false}};
    for (const DigitalCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "alarm state " << c.alarmState << ", value " << c.value);
        // The same condition is created anew for each case, which works because Stop at the end of
        // the loop releases the previous one.
        AttachDigital(c.alarmState);
        Feed(CVariant(c.value));
        const EventPtr event = Now();
        EXPECT_EQ(event->category, kCategoryDigital);
        EXPECT_EQ((event->newState & OPC_CONDITION_ACTIVE) != 0, c.active);
        if (c.active) {
            EXPECT_EQ(event->subConditionName, kSubConditionDefault);
            EXPECT_EQ(event->message, u"Tank 1 level tripped");
            EXPECT_EQ(event->severity, 700u);
        }
        const VARIANT* normal = event->FindAttribute(kAttrNormalState);
        ASSERT_TRUE(normal && normal->vt == VT_BOOL);
        // The normal state is the opposite of the alarm state, whatever the value just fed.
        EXPECT_EQ(normal->boolVal, c.alarmState ? VARIANT_FALSE : VARIANT_TRUE);
        const VARIANT* current = event->FindAttribute(kAttrCV);
        ASSERT_TRUE(current && current->vt == VT_I4);
        // The current value is reported as a 32-bit integer that keeps the VARIANT_BOOL numbers,
        // so true is -1 and not 1.
        EXPECT_EQ(current->lVal, c.value ? -1 : 0);
        component->Stop();
    }
}

TEST_F(SourceAlarmTest, ADigitalValueIsTakenAsABoolean) {
    AttachDigital(true);
    // 3 is neither 1 nor VARIANT_TRUE, so this passes only if the value is converted to a boolean
    // before it is compared with the alarm state.
    Feed(CVariant(static_cast<SHORT>(3)));
    EXPECT_TRUE(IsActive());
    Feed(CVariant(static_cast<SHORT>(0)));
    EXPECT_FALSE(IsActive());
}

TEST_F(SourceAlarmTest, ADisabledAlarmIsStoredButNeverReportedWhileItsStateLasts) {
    AttachDigital(true, /*enabled=*/false);
    Feed(CVariant(true));
    // The repeat shows that a second value in the same state does not bring the suppressed alarm
    // out after all.
    Feed(CVariant(true));
    // Nothing of the transition reached the condition: no state, no attributes.
    EventPtr event = Now();
    EXPECT_FALSE(event->newState & OPC_CONDITION_ACTIVE);
    EXPECT_EQ(event->FindAttribute(kAttrCV), nullptr);

    // Leaving the state is an ordinary transition again.
    Feed(CVariant(false));
    event = Now();
    const VARIANT* current = event->FindAttribute(kAttrCV);
    ASSERT_NE(current, nullptr);
    // The attributes appear with this transition; 0 is the false just fed.
    EXPECT_EQ(current->lVal, 0);
}

TEST_F(SourceAlarmTest, MessagesFollowTheConfiguredFormatAndFallBackToTheName) {
    ASSERT_EQ(leaf->SetItemText(u"Pump 3"), S_OK);
    ComPtr<LimitAlarmDefinition> definition =
        LimitDefinition({std::nullopt, std::nullopt, 80, std::nullopt});
    // Changed before the definition is attached, so the messages composed at set-up already use
    // this text.
    definition->SubConditions[kLimitHi].Message = u"temperature high";
    AttachLimitDefinition(definition, u"%s: %s");
    Feed(85);
    EXPECT_EQ(Now()->message, u"Pump 3: temperature high");
    // Releases the condition, so that the same definition can be attached a second time below.
    component->Stop();

    // With an empty item text the description falls back to the leaf's name, and the name then
    // takes the first place in the message too.
    ASSERT_EQ(leaf->SetItemText(u""), S_OK);
    AttachLimitDefinition(definition, u"%s: %s");
    EXPECT_EQ(source->GetDescription(), u"Level");
    Feed(85);
    EXPECT_EQ(Now()->message, u"Level: temperature high");
}

}  // namespace
