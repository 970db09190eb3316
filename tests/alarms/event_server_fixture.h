// The subscription fixture with what the event server's own tests add: a limit condition with
// its sub-conditions' severities and messages, the condition events that reach a sink, and the
// write-tracking provider reset.
#pragma once

#include <string>
#include <vector>

#include "engine/tags/tag_engine_registration.h"
#include "tests/alarms/subscription_fixture.h"

class EventServerTest : public SubscriptionTest {
  protected:
    static constexpr std::u16string_view kSource = u"Plant.Tank.Level";
    static constexpr std::u16string_view kArea = u"Plant.Tank";

    void TearDown() override {
        SetWriteTrackingSinkProvider({});
        SubscriptionTest::TearDown();
    }

    // A limit condition whose "HI" and "HI_HI" have severities and messages.
    ComPtr<EventCondition> TankCondition() {
        ComPtr<EventCondition> condition;
        EXPECT_EQ(
            component->CreateEventCondition(kSource, kArea, kConditionLimitExceeded, condition),
            S_OK);
        condition->BeginUpdate();
        condition->SetCategory(kCategoryLimit);
        condition->SetSubConditionSeverity(u"HI", 500);
        condition->SetSubConditionMessage(u"HI", u"high");
        condition->SetSubConditionDefinition(u"HI", u"above 85");
        condition->SetSubConditionSeverity(u"HI_HI", 800);
        condition->SetSubConditionMessage(u"HI_HI", u"very high");
        condition->EndUpdate();
        return condition;
    }

    static FILETIME Now() {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        return now;
    }

    ComPtr<IServerModule> Module() {
        ComPtr<IServerModule> module;
        EXPECT_EQ(server->GetServerModule(module.ReleaseAndGetAddressOf()), S_OK);
        return module;
    }

    // Lets one buffer period pass and returns every event the sink has got once it holds total.
    std::vector<RecordedEvent> Flush(EventSinkRecorder* sink, size_t total) {
        Advance(kBufferTime);
        EXPECT_TRUE(WaitUntil([&] { return sink->Events().size() >= total; }));
        return sink->Events();
    }
};

inline bool operator==(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}
