// From a configured alarm definition to an AE client: a server instance over a small
// configuration whose items hold their values, on the manual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "alarms/AlarmEventComponent.h"
#include "alarms/COPCEventServer.h"
#include "alarms/EventCategories.h"
#include "host/TaskScheduler.h"
#include "host/server_extensions.h"
#include "opcda/COPCDataAccessComponent.h"
#include "opcda/COPCGroup.h"
#include "platform/com/task_allocator.h"
#include "platform/oleaut/CVariant.h"
#include "platform/win32/clock.h"
#include "platform/win32/codepage.h"
#include "server/server_subsystems.h"
#include "tests/alarms/event_sink_recorder.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/wait_until.h"

namespace {

// Three held items on a device of a line that never opens: Level (limit definition 1: LO 20,
// HI 80), Trip (digital definition 1, raised by true) and Stuck (limit definition 2, whose
// deadband no group accepts, so its monitor never starts). Messages are "description: text".
constexpr char kConfiguration[] =
    "Alarm evaluation test\r\n"
    "#DigitalAlarmDefinitions\r\ncolumns\r\n"
    "1,,Trip,,0.1,0,,1,1,tripped,700,1\r\n"
    "#LimitAlarmDefinitions\r\ncolumns\r\n"
    "1,,Level,,0.1,1,normal,0,0,0,,0,0,1,20,low,400,0,1,80,high,500,1,0,0,,0,0\r\n"
    "2,,Stuck,,0.1,0,,150,0,0,,0,0,0,0,,0,0,1,80,high,500,0,0,0,,0,0\r\n"
    "#Ports\r\ncolumns\r\n"
    "1,,Line,1,,0,COM9:,9600,8,,,,1,,4\r\n"
    "#Devices\r\ncolumns\r\n"
    "1,1,Plc,1,0,2,3,0,1000,1000,3,5000,8,4,,,,,,,,,,1\r\n"
    "#DataItemsRoot\r\ncolumns\r\n"
    "1,1,Level,1,,,,,,,1,50,,,,,,,,,,,,,,,1,0,,,,10,,1,Tank level,,1,\r\n"
    "2,1,Trip,2,,,,,,,1,1,,,,,,,,,,,,,,,0,4,,,,1,,1,Motor,1,,\r\n"
    "3,1,Stuck,3,,,,,,,1,95,,,,,,,,,,,,,,,1,2,,,,10,,1,,,2,\r\n";

// Each test sets up the subsystems, starts a server over a configuration file and drives it by
// hand through RunUntil. The registry and the clock are declared before the COM pointers, so they
// are destroyed after them.
class AlarmEvaluationPathTest : public ::testing::Test {
  protected:
    void SetUp() override { RegisterServerSubsystems(); }
    // The first AE client: the instance starts over the file.
    void StartServer(const std::string& file) {
        // The file name must be in the registry before the server object is created, since that is
        // where the starting instance gets its configuration from.
        registry.SetText(u"FileName", Utf8ToUtf16(file), REG_SZ, u"Configuration");
        ASSERT_EQ(CreateComObject(server), S_OK);
        component = server->GetComponent();
        ASSERT_NE(component, nullptr);
        ASSERT_EQ(server->GetServerModule(module.ReleaseAndGetAddressOf()), S_OK);
    }
    // Lets go of the instance first and then empties the process-wide factories and creators, so
    // that the next test starts from its own RegisterServerSubsystems and not from leftovers.
    void TearDown() override {
        module.Reset();
        server.Reset();
        SetConfigurationDatabaseFactory({});
        SetServerScannerFactory({});
        SetComputedCounterProvider({});
        for (DWORD kind : {kDataAccessComponent, kAlarmEventComponent}) {
            SetServerObjectCreator(kind, {});
            SetServerComponentFactory(kind, {});
        }
    }

    // Moves the manual clock in group periods until cond holds (bounded).
    template <class Cond>
    bool RunUntil(Cond cond) {
        // At most 200 steps of 100 ms, which is 20 seconds on the manual clock. Each step waits up
        // to 20 ms of real time for the pool threads, so a condition that never holds costs about
        // four seconds.
        for (int step = 0; step < 200; ++step) {
            clock.Advance(100);
            // Wakes the schedulers after the clock has moved, so that they look at what is due
            // now. A pool that gives no scheduler is passed over.
            for (DWORD pool : {kGeneralPool, kDataAccessPool, kAlarmEventPool}) {
                TaskScheduler* scheduler = nullptr;
                if (SUCCEEDED(module->GetScheduler(pool, &scheduler))) scheduler->Wake();
            }
            if (WaitUntil(cond, std::chrono::milliseconds(20))) return true;
        }
        return false;
    }

    // A missing condition is recorded as a failure and gives null, which HasCurrentValue accepts.
    // Callers waiting for a change must call again each time, as the polls below do, instead of
    // keeping an old event.
    EventPtr Condition(std::u16string_view source, std::u16string_view name) {
        ComPtr<EventCondition> condition = component->FindEventCondition(source, name);
        EXPECT_NE(condition, nullptr) << "no condition";
        return condition ? condition->MakeRefreshEvent() : nullptr;
    }

    // Writes a value to an item as a data-access client would.
    void Write(std::u16string_view itemId, const CVariant& value) {
        // A failed ASSERT in this helper returns from the helper only; the test that called it
        // goes on, already marked as failed.
        ComPtr<IServerComponent> dataAccess;
        ASSERT_EQ(module->GetComponent(kDataAccessComponent, dataAccess.ReleaseAndGetAddressOf()),
                  S_OK);
        ComPtr<COPCInternalServerObject> internal;
        ASSERT_EQ(COPCDataAccessComponent::From(dataAccess.Get())->GetInternalServer(internal),
                  S_OK);
        // The group exists just for this one write: it is created, given the item, written through
        // and removed again, so it does not disturb the group count at the end of the test.
        ComPtr<COPCGroup> group;
        DWORD rate = 0;
        // Any success code will do, because the server may revise the requested rate of 100 and
        // say so in its result.
        ASSERT_TRUE(SUCCEEDED(
            internal->CreateGroup(u"writer", TRUE, 100, 0, 0, 0.0f, 0x0800, group, &rate)));
        // OPCITEMDEF wants a writable, null-terminated string, and a string_view promises neither,
        // hence the local copy.
        std::u16string id(itemId);
        char16_t noPath[] = u"";
        OPCITEMDEF definition{noPath, id.data(), TRUE, 1, 0, nullptr, VT_EMPTY, 0};
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        ASSERT_EQ(group->AddItems(1, &definition, &results, &errors), S_OK);
        // The handle is copied out before results is freed; the write below needs it.
        OPCHANDLE handle = results[0].hServer;
        // The server allocated both arrays with the COM task allocator and the caller owns them.
        // Write then returns a new errors array, which is freed in the same way.
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        // Write takes a pointer to a non-const value, so the const argument is copied.
        CVariant copy(value);
        ASSERT_EQ(group->Write(1, &handle, &copy, &errors), S_OK);
        CoTaskMemFree(errors);
        // Takes the group out of the server even if it is still referenced. The last local
        // reference goes when this method returns.
        internal->RemoveGroup(group->GetServerHandle(), TRUE);
    }

    RegistrySandbox registry;
    ManualClock clock;
    ScopedClock scopedClock{clock};
    ComPtr<COPCEventServer> server;
    ComPtr<IServerModule> module;
    // Borrowed from server without a reference, so it can be used only while server is alive.
    AlarmEventComponent* component = nullptr;
};

// The current-value attribute is absent until a source has been evaluated for the first time, so
// its presence is the sign to wait for, whatever its value.
bool HasCurrentValue(const EventPtr& event) {
    return event && event->FindAttribute(kAttrCV) != nullptr;
}

TEST_F(AlarmEvaluationPathTest, EveryItemWithADefinitionIsASourceTemplateItemsPerDevice) {
    // QUORLIN_SOURCE_DIR has to be a string literal supplied by the build, since it is joined to
    // the path at compile time.
    StartServer(QUORLIN_SOURCE_DIR "/examples/quorlin.txt");
    std::vector<std::u16string> found;
    for (const ComPtr<EventCondition>& condition : component->GetEventConditions()) {
        found.push_back(condition->GetSource() + u" " +
                        std::u16string(condition->GetConditionName()) + u" in " +
                        condition->GetArea());
    }
    // Comparing whole vectors checks the order by source name as well, and fails on an extra
    // condition just as on a missing one.
    const std::vector<std::u16string> expected = {
        u"Line1.Pump1.Motor.Diagnostics.FaultCode DIGITAL_EXCEPTION in "
        u"Line1.Pump1.Motor.Diagnostics",
        u"Line1.Pump2.Motor.Diagnostics.FaultCode DIGITAL_EXCEPTION in "
        u"Line1.Pump2.Motor.Diagnostics",
        u"Line2.Station.Process.Tank1.Level LIMIT_EXCEEDED in Line2.Station.Process.Tank1",
        u"Line2.Station.Process.Tank1.PumpOn DIGITAL_EXCEPTION in Line2.Station.Process.Tank1",
        u"Line2.Station.Process.Tank1.Temperature LIMIT_EXCEEDED in Line2.Station.Process.Tank1",
        u"Line2.Station.Process.Tank2.Door DIGITAL_EXCEPTION in Line2.Station.Process.Tank2",
    };
    EXPECT_EQ(found, expected);
}

TEST_F(AlarmEvaluationPathTest, ConfiguredDefinitionsRaiseConditionsThatAClientSees) {
    const std::string file = registry.Directory() + "/alarms.txt";
    // Binary mode keeps the \r\n line ends as written. The temporary stream is closed at the end
    // of this statement, so the file is complete before the server opens it.
    std::ofstream(file, std::ios::binary) << kConfiguration;
    registry.SetText(u"DefaultAlarmMessageFormat", u"%s: %s");
    StartServer(file);
    // The first evaluation of each started source: Level normal, Trip active.
    ASSERT_TRUE(RunUntil([&] {
        // Waits for both sources because a Level that was never evaluated would also look
        // inactive; only the attribute tells the two apart.
        return HasCurrentValue(Condition(u"Line.Plc.Level", kConditionLimitExceeded)) &&
               HasCurrentValue(Condition(u"Line.Plc.Trip", kConditionDigitalException));
    }));
    EventPtr trip = Condition(u"Line.Plc.Trip", kConditionDigitalException);
    EXPECT_TRUE(trip->newState & OPC_CONDITION_ACTIVE);
    EXPECT_EQ(trip->area, u"Line.Plc");
    EXPECT_EQ(trip->message, u"Motor: tripped");
    EventPtr level = Condition(u"Line.Plc.Level", kConditionLimitExceeded);
    EXPECT_FALSE(level->newState & OPC_CONDITION_ACTIVE);
    EXPECT_EQ(level->message, u"Tank level: normal");
    // The definition whose group could not be made leaves its source unevaluated.
    EXPECT_FALSE(HasCurrentValue(Condition(u"Line.Plc.Stuck", kConditionLimitExceeded)));

    ComPtr<IUnknown> made;
    DWORD revisedTime = 0, revisedSize = 0;
    // SUCCEEDED leaves room for a success code that reports a revised buffer time or size.
    ASSERT_TRUE(SUCCEEDED(server->CreateEventSubscription(
        TRUE, 100, 0, 5, IID_IOPCEventSubscriptionMgt, made.ReleaseAndGetAddressOf(), &revisedTime,
        &revisedSize)));
    ComPtr<IOPCEventSubscriptionMgt> subscription;
    ASSERT_EQ(made.As(subscription), S_OK);
    DWORD cv = kAttrCV;
    // Selects a single attribute for the limit category, which is why the HI event below must
    // carry exactly one.
    ASSERT_EQ(subscription->SelectReturnedAttributes(kCategoryLimit, 1, &cv), S_OK);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(subscription.As(container), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IOPCEventSink, point.ReleaseAndGetAddressOf()),
              S_OK);
    ComPtr<EventSinkRecorder> sink;
    ASSERT_EQ(CreateComObject(sink), S_OK);
    DWORD cookie = 0;
    // Connecting comes before the refresh, because Refresh is addressed to one connection by the
    // cookie handed out here.
    ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);

    // A refresh shows the client the active condition of the first evaluation.
    ASSERT_EQ(subscription->Refresh(cookie), S_OK);
    // The refresh reaches the sink from a pool thread, perhaps in several calls, so the test waits
    // for the one marked as last.
    ASSERT_TRUE(RunUntil([&] {
        const std::vector<RecordedCall> calls = sink->Calls();
        return !calls.empty() && calls.back().lastRefresh;
    }));
    const std::vector<RecordedEvent> refreshed = sink->Calls().back().events;
    // Only Trip qualifies: Level is at 50, between LO 20 and HI 80, and Stuck was never evaluated.
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0].source, u"Line.Plc.Trip");
    EXPECT_EQ(refreshed[0].severity, 700u);
    // The mask drops the other state bits and asks for active and not yet acknowledged.
    EXPECT_EQ(refreshed[0].newState & (OPC_CONDITION_ACTIVE | OPC_CONDITION_ACKED),
              OPC_CONDITION_ACTIVE);

    // A value above HI reaches the client as the condition event of the transition.
    Write(u"Line.Plc.Level", CVariant(85.0));
    // Searches everything received so far, since the refresh events are in the recorder too, and
    // returns a copy that does not depend on the list.
    auto highEvent = [&]() -> std::optional<RecordedEvent> {
        for (const RecordedEvent& event : sink->Events())
            if (event.source == u"Line.Plc.Level" && event.subConditionName == u"HI") return event;
        return std::nullopt;
    };
    ASSERT_TRUE(RunUntil([&] { return highEvent().has_value(); }));
    const RecordedEvent high = *highEvent();
    EXPECT_EQ(high.conditionName, kConditionLimitExceeded);
    EXPECT_EQ(high.category, kCategoryLimit);
    EXPECT_EQ(high.eventType, static_cast<DWORD>(OPC_CONDITION_EVENT));
    // Severity and text come from the HI part of limit definition 1, which 85 exceeds with its
    // limit of 80.
    EXPECT_EQ(high.severity, 500u);
    EXPECT_EQ(high.message, u"Tank level: high");
    EXPECT_TRUE(high.changeMask & OPC_CHANGE_ACTIVE_STATE);
    EXPECT_EQ(high.newState & (OPC_CONDITION_ACTIVE | OPC_CONDITION_ACKED), OPC_CONDITION_ACTIVE);
    ASSERT_EQ(high.attributes.size(), 1u);
    EXPECT_EQ(high.attributes[0].vt, VT_R8);
    EXPECT_DOUBLE_EQ(high.attributes[0].dblVal, 85.0);

    // The last client gone, the monitors stop with the instance and leave no group behind.
    point->Unadvise(cookie);
    // Everything that could keep the instance alive has to be released before its groups can go,
    // and the borrowed component pointer is cleared before server is.
    point.Reset();
    container.Reset();
    subscription.Reset();
    made.Reset();
    component = nullptr;
    module.Reset();
    server.Reset();
    // Counts the live groups of the whole process, so a group left behind by Write would be
    // noticed here as well.
    EXPECT_TRUE(WaitUntil([] { return CountedInstance<COPCGroup>::Counts().live.load() == 0; }));
}

}  // namespace
