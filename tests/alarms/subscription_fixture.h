// Event subscriptions on a server instance without alarm definitions, on the manual clock: the
// tests make the event conditions they need and drive them (or publish events) themselves.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "alarms/AlarmEventComponent.h"
#include "alarms/COPCEventServer.h"
#include "alarms/EventCategories.h"
#include "alarms/PublishEvent.h"
#include "host/TaskScheduler.h"
#include "host/server_extensions.h"
#include "platform/win32/clock.h"
#include "platform/win32/codepage.h"
#include "server/server_subsystems.h"
#include "tests/alarms/event_sink_recorder.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/wait_until.h"

// Gives each test a server instance of its own, with a sandboxed registry and a clock that the
// test moves. The usual path is NewSubscription, then Advise, then Publish or Raise to make
// events, then Advance to bring the send time round, and last a wait on the recording sink.
// Helpers that return a value check with EXPECT, because gtest's ASSERT macros return without a
// value and compile only in void functions.
class SubscriptionTest : public ::testing::Test {
  protected:
    static constexpr DWORD kBufferTime = 1000;

    void SetUp() override {
        RegisterServerSubsystems();
        // The file and the registry value that names it must exist before the server object is
        // created, since creating it starts the instance that looks for them.
        const std::string config = registry.Directory() + "/no-alarms.txt";
        std::ofstream(config) << "A configuration without tables: no alarm definitions.\r\n";
        registry.SetText(u"FileName", Utf8ToUtf16(config), REG_SZ, u"Configuration");
        ASSERT_EQ(CreateComObject(server), S_OK);
        component = server->GetComponent();
        ASSERT_NE(component, nullptr);
    }
    // The server goes first, so the instance is gone before the hooks it was built from are
    // replaced with empty ones. The hooks are set through free functions and outlive the test
    // object, and the next SetUp registers them again.
    void TearDown() override {
        server.Reset();
        SetConfigurationDatabaseFactory({});
        SetServerScannerFactory({});
        SetComputedCounterProvider({});
        for (DWORD kind : {kDataAccessComponent, kAlarmEventComponent}) {
            SetServerObjectCreator(kind, {});
            SetServerComponentFactory(kind, {});
        }
    }

    // An active subscription through the event server, as a client makes one.
    ComPtr<IOPCEventSubscriptionMgt> NewSubscription(DWORD maxSize = 0,
                                                     DWORD bufferTime = kBufferTime,
                                                     BOOL active = TRUE, OPCHANDLE client = 7) {
        ComPtr<IUnknown> made;
        DWORD revisedTime = 0;
        DWORD revisedSize = 0;
        // Any success code passes. The default maximum size of 0 is revised to 10000 and reported
        // as OPC_S_INVALIDMAXSIZE, so a comparison with S_OK would fail for it.
        EXPECT_TRUE(SUCCEEDED(server->CreateEventSubscription(
            active, bufferTime, maxSize, client, IID_IOPCEventSubscriptionMgt,
            made.ReleaseAndGetAddressOf(), &revisedTime, &revisedSize)));
        ComPtr<IOPCEventSubscriptionMgt> subscription;
        made.As(subscription);
        return subscription;
    }

    // A new recording sink advised on the subscription; its cookie in *cookie when asked.
    static ComPtr<EventSinkRecorder> Advise(IOPCEventSubscriptionMgt* subscription,
                                            DWORD* cookie = nullptr) {
        ComPtr<IConnectionPointContainer> container;
        ComPtr<IOPCEventSubscriptionMgt>(subscription).As(container);
        ComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_IOPCEventSink, point.ReleaseAndGetAddressOf()),
                  S_OK);
        ComPtr<EventSinkRecorder> sink;
        EXPECT_EQ(CreateComObject(sink), S_OK);
        DWORD made = 0;
        EXPECT_EQ(point->Advise(sink->GetUnknown(), &made), S_OK);
        if (cookie) *cookie = made;
        return sink;
    }

    // A simple "System Message" event of the given source and severity.
    void Publish(std::u16string_view source, DWORD severity, std::u16string_view area = u"",
                 std::vector<EventAttribute> attributes = {}) {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ComPtr<IServerModule> module;
        ASSERT_EQ(server->GetServerModule(module.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(PublishEvent(module.Get(), source, area, now, u"message", kCategorySystemMessage,
                               severity, u"tester", attributes),
                  S_OK);
    }

    // A limit condition of a source, in the "Limit" category, whose sub-condition "HI" has the
    // given severity.
    ComPtr<EventCondition> LimitCondition(std::u16string_view source, std::u16string_view area,
                                          DWORD severity = 500) {
        ComPtr<EventCondition> condition;
        EXPECT_TRUE(SUCCEEDED(
            component->CreateEventCondition(source, area, kConditionLimitExceeded, condition)));
        // Category and severity are in place before the condition is handed out, so a later Raise
        // activates it with both already set.
        condition->BeginUpdate();
        condition->SetCategory(kCategoryLimit);
        condition->SetSubConditionSeverity(u"HI", severity);
        condition->EndUpdate();
        return condition;
    }
    void Raise(EventCondition* condition) {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        // The name has to be the sub-condition that LimitCondition set up, or the severity given
        // there would not apply.
        EXPECT_EQ(condition->SetActive(u"HI", now), S_OK);
    }

    // Moves the manual clock and has the alarm-event pool look at it at once.
    void Advance(ULONGLONG ms) {
        // The clock must move before the wake-up; woken first, the pool could look at the old time
        // and find nothing due. Sends are not awaited here, so callers follow with WaitForCalls,
        // or with Settle when they expect silence.
        clock.Advance(ms);
        ComPtr<IServerModule> module;
        ASSERT_EQ(server->GetServerModule(module.ReleaseAndGetAddressOf()), S_OK);
        TaskScheduler* scheduler = nullptr;
        ASSERT_EQ(module->GetScheduler(kAlarmEventPool, &scheduler), S_OK);
        scheduler->Wake();
    }
    DWORD Counter(DWORD id) {
        ComPtr<IServerModule> module;
        EXPECT_EQ(server->GetServerModule(module.ReleaseAndGetAddressOf()), S_OK);
        DWORD value = 0;
        EXPECT_EQ(module->GetCounter(id, &value), S_OK);
        return value;
    }

    // Declaration order matters: scopedClock takes a reference to clock, so clock comes before it
    // and is destroyed after it, and the registry sandbox outlives everything below it.
    RegistrySandbox registry;
    ManualClock clock;
    ScopedClock scopedClock{clock};
    ComPtr<COPCEventServer> server;
    // Borrowed from server without a reference of its own, so it must not be used after server is
    // reset.
    AlarmEventComponent* component = nullptr;
};
