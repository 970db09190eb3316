// Tracked writes become events: the modes, and a refused write of the sample configuration
// through the scanner.
#include "alarms/WriteTrackingEvents.h"
#include "engine/tags/COPCScanner.h"
#include "engine/tags/COPCTag.h"
#include "tests/alarms/event_server_fixture.h"

namespace {

using WriteTrackingTest = EventServerTest;

// The first test uses this only as the item's name. The second needs it to be an item of the
// sample configuration that refuses writes, so it must keep matching that file.
constexpr std::u16string_view kReadOnlyItem = u"Line2.Station.Process.Tank1.Inflow";

TEST_F(WriteTrackingTest, ModeOneTracksModeTwoReportsModeThreeDoesBoth) {
    const auto subscription = NewSubscription();
    const auto sink = Advise(subscription.Get());
    // The attributes arrive in the order they are selected here, and the checks below index them
    // by that order.
    DWORD returned[] = {kAttrNameOfParameter, kAttrPrevValue, kAttrNewValue};
    ASSERT_EQ(subscription->SelectReturnedAttributes(kCategoryAdvancedControl, 3, returned), S_OK);
    WriteTrackingEvents tracking(Module().Get());
    const std::u16string item(kReadOnlyItem);
    struct Case {
        DWORD mode;
        std::vector<DWORD> categories;
    };
    // Flush hands back everything received so far, so each case looks only past the events already
    // seen. The totals run 1, 2 and 4: one event for mode 1, one more for mode 2 and two more for
    // mode 3.
    size_t seen = 0;
    for (const Case& c : {Case{1, {kCategoryAdvancedControl}}, Case{2, {kCategorySystemMessage}},
                          Case{3, {kCategoryAdvancedControl, kCategorySystemMessage}}}) {
        SCOPED_TRACE(c.mode);
        tracking.PublishWriteText(item.c_str(), kTextWriteSucceeded, 100, c.mode);
        const auto events = Flush(sink.Get(), seen + c.categories.size());
        ASSERT_EQ(events.size(), seen + c.categories.size());
        // The order counts as well: in mode 3 the tracking event comes before the system message.
        for (size_t i = 0; i < c.categories.size(); ++i) {
            const RecordedEvent& e = events[seen + i];
            EXPECT_EQ(e.category, c.categories[i]);
            EXPECT_EQ(e.source, item);
            EXPECT_EQ(e.message, kTextWriteSucceeded);
            EXPECT_EQ(e.severity, 100u);
        }
        const RecordedEvent& first = events[seen];
        if (first.category == kCategoryAdvancedControl) {
            EXPECT_EQ(first.eventType, OPC_TRACKING_EVENT);
            ASSERT_EQ(first.attributes.size(), 3u);
            EXPECT_EQ(first.attributes[0], CVariant(item));
            // Only a text was published, with no values, so the previous and the new value stay
            // empty while the item's name is filled in.
            EXPECT_EQ(first.attributes[1].vt, VT_EMPTY);
            EXPECT_EQ(first.attributes[2].vt, VT_EMPTY);
        }
        seen = events.size();
    }
}

// The sample configuration on a fresh start with TrackingWrites 1.
class TrackedWriteTest : public EventServerTest {
  protected:
    void SetUp() override {
        EventServerTest::SetUp();
        server.Reset();  // the instance stops; the next object starts it again
        registry.SetText(u"FileName", Utf8ToUtf16(QUORLIN_SOURCE_DIR "/examples/quorlin.txt"),
                         REG_SZ, u"Configuration");
        // Both settings must be stored while no instance runs, because the start triggered by the
        // next object is what picks them up.
        registry.SetNumber(u"TrackingWrites", 1);
        ASSERT_EQ(CreateComObject(server), S_OK);
        // The pointer taken by the base class belonged to the stopped instance and has to be
        // replaced.
        component = server->GetComponent();
    }
};

TEST_F(TrackedWriteTest, AWriteToAnItemWithoutWriteAccessReachesTheClientAsATrackingEvent) {
    // Created inactive, so nothing is taken before the filter and the attributes are set; SetState
    // activates it afterwards.
    const auto subscription = NewSubscription(0, kBufferTime, FALSE);
    const auto sink = Advise(subscription.Get());
    // Only tracking events, set before any can arrive: the sample's alarm conditions have
    // events of their own.
    ASSERT_EQ(
        subscription->SetFilter(OPC_TRACKING_EVENT, 0, nullptr, 1, 1000, 0, nullptr, 0, nullptr),
        S_OK);
    DWORD returned[] = {kAttrNameOfParameter};
    ASSERT_EQ(subscription->SelectReturnedAttributes(kCategoryAdvancedControl, 1, returned), S_OK);
    BOOL active = TRUE;
    DWORD revisedTime = 0, revisedSize = 0;
    ASSERT_EQ(subscription->SetState(&active, nullptr, nullptr, 7, &revisedTime, &revisedSize),
              S_OK);

    // This reference keeps the scanner alive while the plain pointer obtained from it is in use.
    ComPtr<IServerScanner> held;
    ASSERT_EQ(Module()->GetScanner(held.ReleaseAndGetAddressOf()), S_OK);
    COPCScanner* scanner = COPCScanner::FromServerScanner(held.Get());
    ComPtr<COPCTag> tag;
    ASSERT_EQ(scanner->RequestTag(u"", kReadOnlyItem, tag), S_OK);
    COPCTag* tags[] = {tag.Get()};
    const CVariant value(7.0);
    HRESULT error = S_OK;
    // The call as a whole gives S_FALSE, and the reason for the one item is found in its own error
    // entry.
    EXPECT_EQ(scanner->WriteTags(1, tags, &value, &error), S_FALSE);
    EXPECT_EQ(error, OPC_E_BADRIGHTS);

    const auto events = Flush(sink.Get(), 1);
    // Printed before the count is checked, so that a wrong number of events shows what arrived.
    // The narrowing to char suits plain ASCII names.
    for (auto& e : events)
        printf("EV cat %x type %u src %s sev %u\n", e.category, e.eventType,
               std::string(e.source.begin(), e.source.end()).c_str(), e.severity);
    // One event only: mode 1 produces the tracking event without a system message, and the filter
    // keeps the sample's alarms out.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, OPC_TRACKING_EVENT);
    EXPECT_EQ(events[0].category, kCategoryAdvancedControl);
    EXPECT_EQ(events[0].source, kReadOnlyItem);
    EXPECT_EQ(events[0].message, kTextNotWriteable);
    EXPECT_EQ(events[0].severity, 500u);
    ASSERT_EQ(events[0].attributes.size(), 1u);
    EXPECT_EQ(events[0].attributes[0], CVariant(kReadOnlyItem));
    // Gives back the tag obtained from RequestTag while the scanner is still held.
    scanner->ReleaseTag(tag.Get());
}

}  // namespace
