// The alarm monitor on its own: routing of data callbacks to the evaluators and the group rate.
#include "alarms/AlarmMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "alarms/AlarmEventComponent.h"
#include "alarms/EventCategories.h"
#include "engine/address_space/COPCMemoryLeaf.h"
#include "platform/oleaut/CVariant.h"
#include "tests/support/wait_until.h"

namespace {

// Runs a digital monitor without a server: it is never started, and the tests call OnDataChange
// themselves in place of a data-access group.
class AlarmMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The cast gives the null pointer the type that the component expects; no server module is
        // needed for these tests.
        ASSERT_EQ(CreateComObject(component, static_cast<ServerModule*>(nullptr)), S_OK);
        ComPtr<DigitalAlarmDefinition> definition;
        ASSERT_EQ(CreateComObject(definition), S_OK);
        definition->Enabled = true;
        // The alarm is raised by true, so in these tests a true value makes a source active and a
        // false one makes it normal.
        definition->AlarmState = true;
        ASSERT_EQ(CreateMonitor(definition.Get(), monitor), S_OK);
    }
    // Also runs after the test that has already stopped the monitor, so Stop has to accept a
    // second call.
    void TearDown() override { monitor->Stop(); }

    // A source "Plc.<name>" of the monitor; its client handle is its number in creation order.
    ComPtr<EventCondition> AddSource(std::u16string_view name) {
        ComPtr<COPCMemoryLeaf> leaf;
        EXPECT_EQ(COPCMemoryLeaf::Create(name, leaf), S_OK);
        const std::u16string itemId = u"Plc." + std::u16string(name);
        ComPtr<EventCondition> condition;
        // The condition must exist before CreateSourceAlarm, which ties the evaluator of the new
        // source to it. The name is taken from the monitor so that the two agree.
        EXPECT_EQ(
            component->CreateEventCondition(itemId, u"Plc", monitor->GetConditionName(), condition),
            S_OK);
        EXPECT_EQ(monitor->CreateSourceAlarm(*leaf, itemId, condition.Get()), S_OK);
        return condition;
    }
    static bool IsActive(EventCondition& condition) {
        return (condition.MakeRefreshEvent()->newState & OPC_CONDITION_ACTIVE) != 0;
    }

    ComPtr<AlarmEventComponent> component;
    ComPtr<AlarmMonitor> monitor;
};

TEST_F(AlarmMonitorTest, EachValueGoesToTheEvaluatorOfItsClientHandle) {
    EXPECT_EQ(monitor->GetConditionName(), kConditionDigitalException);
    ComPtr<EventCondition> first = AddSource(u"First");
    ComPtr<EventCondition> second = AddSource(u"Second");

    OPCHANDLE clients[] = {2, 99, 1};  // 99 is no source of this monitor: skipped
    // Values belong to the handle at the same index: handle 2 gets true, so Second becomes active,
    // and handle 1 gets false, so First stays normal. The unknown handle in between must not shift
    // them.
    CVariant values[] = {CVariant(true), CVariant(true), CVariant(false)};
    WORD qualities[] = {OPC_QUALITY_GOOD, OPC_QUALITY_GOOD, OPC_QUALITY_GOOD};
    FILETIME times[3] = {};
    HRESULT errors[] = {S_OK, S_OK, S_OK};
    EXPECT_EQ(monitor->OnDataChange(0, 1, S_OK, S_OK, 3, clients, values, qualities, times, errors),
              S_OK);
    EXPECT_TRUE(IsActive(*second));
    EXPECT_FALSE(IsActive(*first));
    EXPECT_NE(first->MakeRefreshEvent()->FindAttribute(kAttrCV), nullptr) << "first evaluation";

    // A callback that announces one item but brings no values array is rejected as a whole.
    EXPECT_EQ(
        monitor->OnDataChange(0, 1, S_OK, S_OK, 1, clients, nullptr, qualities, times, errors),
        E_INVALIDARG);
}

// The other three callbacks of the interface are declined, and adding sources to a group fails as
// long as the monitor has not been started.
TEST_F(AlarmMonitorTest, AnswersOnlyDataChangesAndAddsNothingUnstarted) {
    AddSource(u"Only");
    EXPECT_EQ(
        monitor->OnReadComplete(0, 0, S_OK, S_OK, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
        E_NOTIMPL);
    EXPECT_EQ(monitor->OnWriteComplete(0, 0, S_OK, 0, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(monitor->OnCancelComplete(0, 0), E_NOTIMPL);
    EXPECT_FALSE(monitor->IsStarted());
    EXPECT_EQ(monitor->AddSources(), E_FAIL);
}

TEST_F(AlarmMonitorTest, ACallbackRacingStopNeverReachesAReleasedEvaluator) {
    ComPtr<EventCondition> condition = AddSource(u"Raced");
    // Incremented after each finished callback, so waiting for it to grow proves that callbacks
    // are really getting through.
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    std::thread callbacks([&] {
        OPCHANDLE client = 1;
        WORD quality = OPC_QUALITY_GOOD;
        FILETIME time{};
        HRESULT error = S_OK;
        // The value flips on each round, so an evaluation after Stop would be likely to show up as
        // a changed state or current value.
        for (bool on = true; !done; on = !on, ++calls) {
            CVariant value(on);
            monitor->OnDataChange(0, 1, S_OK, S_OK, 1, &client, &value, &quality, &time, &error);
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return calls > 100; }));
    // Called while the other thread is still sending values; the event taken next is the reference
    // for everything that follows.
    monitor->Stop();
    const EventPtr stopped = condition->MakeRefreshEvent();
    const int before = calls;
    // A hundred more callbacks have to finish after Stop, otherwise the comparison below could
    // pass without any having been tried.
    ASSERT_TRUE(WaitUntil([&] { return calls > before + 100; }));
    done = true;
    // Joining first means that no callback can still be running when the condition is read for the
    // second time.
    callbacks.join();
    // Nothing evaluated after Stop: the condition is as Stop left it.
    const EventPtr after = condition->MakeRefreshEvent();
    EXPECT_EQ(after->newState, stopped->newState);
    EXPECT_EQ(after->FindAttribute(kAttrCV)->lVal, stopped->FindAttribute(kAttrCV)->lVal);
}

TEST(AlarmMonitorRate, IsTheUpdatePeriodInWholeMillisecondsTruncated) {
    // The period is in seconds: 1.9999 gives 1999.9 and is cut to 1999, and 0.0004 gives 0.4 and
    // is cut to 0. Negative periods become 0, and 1e12 seconds, too large for a DWORD, stops at
    // its maximum.
    const std::pair<double, DWORD> cases[] = {{1.0, 1000},       {0.5, 500}, {1.9999, 1999},
                                              {0.0004, 0},       {0.0, 0},   {-2.0, 0},
                                              {1e12, 0xFFFFFFFF}};
    for (const auto& [period, rate] : cases) {
        SCOPED_TRACE(period);
        ComPtr<LimitAlarmDefinition> definition;
        ASSERT_EQ(CreateComObject(definition), S_OK);
        definition->UpdatePeriod = period;
        ComPtr<AlarmMonitor> monitor;
        // The kind of definition decides the kind of monitor: a limit definition gives the limit
        // condition name, whereas the digital one in the fixture gives the digital name.
        ASSERT_EQ(CreateMonitor(definition.Get(), monitor), S_OK);
        EXPECT_EQ(monitor->GetRequestedRate(), rate);
        EXPECT_EQ(monitor->GetConditionName(), kConditionLimitExceeded);
    }
}

}  // namespace
