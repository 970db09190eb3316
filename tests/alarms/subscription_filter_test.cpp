// Subscription filters and returned attributes: what SetFilter accepts, which events pass, and
// which attribute values an event record carries.
#include "tests/alarms/subscription_fixture.h"

namespace {

// SetFilter's arguments with owned lists; a count without a list stands for a null list.
struct Filter {
    // The defaults form a filter that SetFilter accepts, so a test names only the fields it is
    // about.
    DWORD eventTypes = OPC_ALL_EVENTS;
    std::vector<DWORD> categories = {};
    DWORD low = 1;
    DWORD high = 1000;
    std::vector<std::u16string> areas = {};
    std::vector<std::u16string> sources = {};
    DWORD nullListCount = 0;  // >0: the category list is null with this count
};

// The pointer lists refer to the strings inside f, which therefore has to live until SetFilter
// returns; a temporary passed as the argument does. The casts are needed because the interface
// takes non-const strings.
HRESULT Apply(IOPCEventSubscriptionMgt* subscription, const Filter& f) {
    std::vector<LPWSTR> areas;
    std::vector<LPWSTR> sources;
    for (const std::u16string& a : f.areas) areas.push_back(const_cast<LPWSTR>(a.c_str()));
    for (const std::u16string& s : f.sources) sources.push_back(const_cast<LPWSTR>(s.c_str()));
    // Copied because SetFilter takes a non-const pointer and f is const.
    std::vector<DWORD> categories = f.categories;
    // A nullListCount above 0 overrides the categories: with 1, SetFilter gets a count of 1 and a
    // null list.
    const DWORD categoryCount = f.nullListCount ? f.nullListCount : DWORD(categories.size());
    return subscription->SetFilter(
        f.eventTypes, categoryCount, f.nullListCount ? nullptr : categories.data(), f.low, f.high,
        DWORD(areas.size()), areas.data(), DWORD(sources.size()), sources.data());
}

class SubscriptionFilterTest : public SubscriptionTest {
  protected:
    void SetUp() override {
        SubscriptionTest::SetUp();
        // The conditions make their sources and areas known to the server, which is what SetFilter
        // checks names against. Only this one is kept, because tests raise it; the other two just
        // supply names.
        temp = LimitCondition(u"Plant.Line1.Temp", u"Plant.Line1");
        LimitCondition(u"Plant.Line2.Flow", u"Plant.Line2");
        // A source that belongs to no area.
        LimitCondition(u"Loose", u"");
        subscription = NewSubscription();
        sink = Advise(subscription.Get());
    }
    // The sources of the events that reached the sink in one buffer period.
    std::vector<std::u16string> SentSources() {
        Advance(kBufferTime);
        // The result is not checked here: if nothing comes, the list stays empty and the caller's
        // comparison fails.
        sink->WaitForCalls(1);
        std::vector<std::u16string> sources;
        // Reads the events of all calls since the sink was advised, so this suits the first batch
        // of a test. Tests with a second batch wait for two calls and read Calls()[1].
        for (const RecordedEvent& e : sink->Events()) sources.push_back(e.source);
        return sources;
    }

    ComPtr<EventCondition> temp;
    ComPtr<IOPCEventSubscriptionMgt> subscription;
    ComPtr<EventSinkRecorder> sink;
};

struct RejectedFilter {
    const char* name;
    Filter filter;
    HRESULT result;
};

// Each row breaks one rule and leaves the other fields at accepted defaults. The known event types
// are the bits 1, 2 and 4, so 8 lies just outside them. Where a list mixes a known and an unknown
// entry, the one unknown entry is enough to refuse the whole filter.
const RejectedFilter kRejected[] = {
    {"no_event_type", {.eventTypes = 0}, E_INVALIDARG},
    {"an_unknown_event_type_bit", {.eventTypes = 8}, E_INVALIDARG},
    {"a_known_and_an_unknown_bit", {.eventTypes = OPC_SIMPLE_EVENT | 8}, E_INVALIDARG},
    {"a_category_count_without_list", {.nullListCount = 1}, E_INVALIDARG},
    {"low_severity_0", {.low = 0}, E_INVALIDARG},
    {"high_severity_1001", {.high = 1001}, E_INVALIDARG},
    {"low_above_high", {.low = 600, .high = 500}, E_INVALIDARG},
    {"an_unknown_category", {.categories = {kCategoryLimit, 0xEC0000FF}}, E_INVALIDARG},
    {"an_unknown_area", {.areas = {u"Plant.Line3"}}, E_INVALIDARG},
    {"an_area_below_an_unknown_parent", {.areas = {u"Yard.Line1"}}, E_INVALIDARG},
    {"a_source_named_as_an_area", {.sources = {u"Plant.Line1"}}, E_INVALIDARG},
    {"an_unknown_source",
     {.sources = {u"Plant.Line1.Temp", u"Plant.Line1.Pressure"}},
     E_INVALIDARG},
    {"a_pattern_that_matches_no_source", {.sources = {u"Plant.Line1.X*"}}, E_INVALIDARG},
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of RejectedFilter.
// Failures then show the case's name instead of its bytes.
void PrintTo(const RejectedFilter& c, std::ostream* os) {
    *os << c.name;
}

class RejectedFilterTest : public SubscriptionFilterTest,
                           public ::testing::WithParamInterface<RejectedFilter> {};

TEST_P(RejectedFilterTest, IsRefusedAndLeavesTheFilterAsItWas) {
    // A filter that differs from the initial one, so both a partly applied and a reset filter
    // would show: either could let "Low" with severity 500 through.
    ASSERT_EQ(Apply(subscription.Get(), {.low = 600}), S_OK);
    EXPECT_EQ(Apply(subscription.Get(), GetParam().filter), GetParam().result);
    Publish(u"Low", 500);
    Publish(u"High", 600);
    EXPECT_EQ(SentSources(), std::vector<std::u16string>{u"High"});
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RejectedFilterTest, ::testing::ValuesIn(kRejected),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubscriptionFilterTest, AcceptsAreasAndSourcesTheServerKnowsAlsoByPattern) {
    const Filter accepted[] = {
        {.areas = {u"Plant"}},
        {.areas = {u"Plant.Line1", u"Plant.Line*"}},
        {.areas = {u"Plant.LINE2"}},  // names compare without case by default
        {.sources = {u"Plant.Line1.Temp", u"Plant.Line2.F?ow", u"Loose"}},
        {.sources = {u"Plant.Line1.*"}},
        {.categories = {kCategoryLimit, kCategorySystemMessage}},
    };
    // All filters go to the same subscription in turn, so each one also replaces the one before
    // it.
    for (const Filter& f : accepted) EXPECT_EQ(Apply(subscription.Get(), f), S_OK);
}

TEST_F(SubscriptionFilterTest, SeverityRangeDropsAndPassesAtItsEnds) {
    ASSERT_EQ(Apply(subscription.Get(), {.low = 600, .high = 1000}), S_OK);
    Publish(u"Five hundred", 500);
    Publish(u"Thousand", 1000);
    EXPECT_EQ(SentSources(), std::vector<std::u16string>{u"Thousand"});

    // The upper end is inclusive as well: 500 passes and 501 does not.
    ASSERT_EQ(Apply(subscription.Get(), {.low = 1, .high = 500}), S_OK);
    Publish(u"Five hundred", 500);
    Publish(u"Five hundred one", 501);
    Advance(kBufferTime);
    // SentSources would return the first batch again, so the second call is awaited and read by
    // itself.
    ASSERT_TRUE(sink->WaitForCalls(2));
    ASSERT_EQ(sink->Calls()[1].events.size(), 1u);
    EXPECT_EQ(sink->Calls()[1].events[0].source, u"Five hundred");
}

TEST_F(SubscriptionFilterTest, ANewSubscriptionPassesSeverityZero) {
    // SetFilter refuses a low severity of 0, so severity 0 cannot be asked for, but a subscription
    // whose filter was never set lets it pass.
    Publish(u"Zero", 0);
    EXPECT_EQ(SentSources(), std::vector<std::u16string>{u"Zero"});
}

TEST_F(SubscriptionFilterTest, ASourceListPassesOnlyThatSource) {
    ASSERT_EQ(Apply(subscription.Get(), {.sources = {u"Plant.Line1.Temp"}}), S_OK);
    Publish(u"Plant.Line2.Flow", 100, u"Plant.Line2");
    Publish(u"Plant.Line1.Temp", 100, u"Plant.Line1");
    // Begins with the listed name, so it would pass if names were compared as prefixes.
    Publish(u"Plant.Line1.Temperature", 100, u"Plant.Line1");
    EXPECT_EQ(SentSources(), std::vector<std::u16string>{u"Plant.Line1.Temp"});
}

TEST_F(SubscriptionFilterTest, AnAreaListPassesTheEventsOfSourcesInThoseAreas) {
    ASSERT_EQ(Apply(subscription.Get(), {.areas = {u"Plant.Line2"}}), S_OK);
    Publish(u"Plant.Line1.Temp", 100, u"Plant.Line1");
    Publish(u"Plant.Line2.Flow", 100, u"Plant.Line2");
    // An event without an area does not pass once areas are listed.
    Publish(u"Loose", 100, u"");
    EXPECT_EQ(SentSources(), std::vector<std::u16string>{u"Plant.Line2.Flow"});
}

TEST_F(SubscriptionFilterTest, EventTypesAndCategoriesSelectTheirEvents) {
    ASSERT_EQ(Apply(subscription.Get(), {.eventTypes = OPC_CONDITION_EVENT}), S_OK);
    Publish(u"Simple", 100);
    Raise(temp.Get());
    EXPECT_EQ(SentSources(), std::vector<std::u16string>{u"Plant.Line1.Temp"});

    // Replaces the whole filter: the event types return to all and only the category restricts
    // now.
    ASSERT_EQ(Apply(subscription.Get(), {.categories = {kCategorySystemMessage}}), S_OK);
    Publish(u"Simple", 100);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Ending the condition makes an event of the limit category, which this filter has to drop.
    temp->SetInactive(now);
    Advance(kBufferTime);
    ASSERT_TRUE(sink->WaitForCalls(2));
    ASSERT_EQ(sink->Calls()[1].events.size(), 1u);
    EXPECT_EQ(sink->Calls()[1].events[0].source, u"Simple");
}

TEST_F(SubscriptionFilterTest, ReturnedAttributesComeInTheSelectedOrderEmptyWhereUnset) {
    // Selected in another order than the values are set below, and with the deadband, which is
    // never set.
    DWORD limit[] = {kAttrLoopDesc, kAttrCV, kAttrDeadband};
    ASSERT_EQ(subscription->SelectReturnedAttributes(kCategoryLimit, 3, limit), S_OK);
    temp->BeginUpdate();
    temp->SetAttribute(kAttrCV, CVariant(42.0));
    temp->SetAttribute(kAttrLoopDesc, CVariant(std::u16string_view(u"Tank")));
    temp->EndUpdate();
    Raise(temp.Get());
    // Carries an attribute of its own, but none was selected for this event's category, so its
    // record must come out empty.
    Publish(u"Simple", 100, u"", {{kAttrAckComment, CVariant(std::u16string_view(u"x"))}});
    Advance(kBufferTime);
    ASSERT_TRUE(sink->WaitForCalls(1));
    const std::vector<RecordedEvent> events = sink->Events();
    // The attribute update may send an event of its own before these two, so the raised and the
    // simple event are counted from the end.
    ASSERT_GE(events.size(), 2u);
    const RecordedEvent& raised = events[events.size() - 2];
    ASSERT_EQ(raised.changeMask & OPC_CHANGE_ACTIVE_STATE, OPC_CHANGE_ACTIVE_STATE);
    ASSERT_EQ(raised.attributes.size(), 3u);
    EXPECT_EQ(raised.attributes[0], CVariant(std::u16string_view(u"Tank")));
    EXPECT_EQ(raised.attributes[1], CVariant(42.0));
    EXPECT_EQ(raised.attributes[2].vt, VT_EMPTY);
    EXPECT_TRUE(events.back().attributes.empty());  // nothing selected for "System Message"
}

TEST_F(SubscriptionFilterTest, SelectReturnedAttributesRefusesWhatTheCategoryLacks) {
    DWORD batch[] = {kAttrBatchId};
    DWORD ack[] = {kAttrAckComment};
    EXPECT_EQ(subscription->SelectReturnedAttributes(0xEC0000FF, 1, ack), E_INVALIDARG);
    // The batch id is a known attribute, accepted for the batch category below, but the limit
    // category does not have it.
    EXPECT_EQ(subscription->SelectReturnedAttributes(kCategoryLimit, 1, batch), E_INVALIDARG);
    EXPECT_EQ(subscription->SelectReturnedAttributes(kCategoryLimit, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(subscription->SelectReturnedAttributes(kCategoryBatchStatus, 1, batch), S_OK);
    // A null list is accepted when the count is 0, which selects no attributes; with a count of 1
    // it is refused above.
    EXPECT_EQ(subscription->SelectReturnedAttributes(kCategoryBatchStatus, 0, nullptr), S_OK);
}

}  // namespace
