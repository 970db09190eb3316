// The component's conditions by source and name, their cookies, and the area tree of the
// sources that the filters check against.
#include "tests/alarms/event_server_fixture.h"

namespace {

using Names = std::vector<std::u16string>;
using AlarmEventComponentTest = EventServerTest;

// Source and condition name together form the key; the area is only stored with the condition.
TEST_F(AlarmEventComponentTest, ConditionsAreKeyedBySourceAndNameWithCookiesInCreationOrder) {
    ComPtr<EventCondition> level, door, again;
    ASSERT_EQ(component->CreateEventCondition(u"Plant.Tank.Level", u"Plant.Tank",
                                              kConditionLimitExceeded, level),
              S_OK);
    ASSERT_EQ(
        component->CreateEventCondition(u"Plant.Door", u"Plant", kConditionDigitalException, door),
        S_OK);
    // Cookies count from 1 in the order of creation, which differs from the order by source
    // checked at the end.
    EXPECT_EQ(level->GetCookie(), 1u);
    EXPECT_EQ(door->GetCookie(), 2u);
    // Creating the same pair again makes nothing new: S_FALSE comes back together with the
    // existing object.
    EXPECT_EQ(component->CreateEventCondition(u"Plant.Tank.Level", u"Plant.Tank",
                                              kConditionLimitExceeded, again),
              S_FALSE);
    EXPECT_EQ(again.Get(), level.Get());
    // A name that is not one of the known conditions is refused. again still held level from the
    // call before, so finding it empty shows that a failure clears the output.
    EXPECT_EQ(component->CreateEventCondition(u"Plant.Door", u"Plant", u"DOOR_OPEN", again),
              E_INVALIDARG);
    EXPECT_FALSE(again);

    EXPECT_EQ(component->FindEventCondition(u"Plant.Door", kConditionDigitalException).Get(),
              door.Get());
    EXPECT_FALSE(component->FindEventCondition(u"Plant.Door", kConditionLimitExceeded));
    const auto all = component->GetEventConditions();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Get(), door.Get());  // by source: "Plant.Door" < "Plant.Tank.Level"
    EXPECT_EQ(all[1].Get(), level.Get());
}

TEST_F(AlarmEventComponentTest, TheAreaTreeListsEachLevelsAreasAndSources) {
    ComPtr<EventCondition> made;
    for (auto [source, area] :
         {std::pair{u"Plant.Tank.Level", u"Plant.Tank"},
          std::pair{u"Plant.Tank.Temperature", u"Plant.Tank"}, std::pair{u"Plant.Pump", u"Plant"},
          std::pair{u"Yard.Gate.Open", u"Yard.Gate"}, std::pair{u"Heartbeat", u""}}) {
        // made is overwritten on each pass; the component itself keeps the conditions alive for
        // the checks below.
        ASSERT_TRUE(SUCCEEDED(
            component->CreateEventCondition(source, area, kConditionDigitalException, made)));
    }
    struct Case {
        std::u16string_view path;
        Names areas;
        Names sources;
    };
    // The empty path is the root, where Heartbeat sits because its area is empty. A known area
    // returns true even if its list is empty, as Plant.Tank does for areas.
    for (const Case& c :
         {Case{u"", {u"Plant", u"Yard"}, {u"Heartbeat"}}, Case{u"Plant", {u"Tank"}, {u"Pump"}},
          Case{u"Plant.Tank", {}, {u"Level", u"Temperature"}}, Case{u"Yard", {u"Gate"}, {}},
          Case{u"Yard.Gate", {}, {u"Open"}}}) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        Names areas, sources;
        EXPECT_TRUE(component->ListAreas(c.path, areas));
        EXPECT_TRUE(component->ListSources(c.path, sources));
        EXPECT_EQ(areas, c.areas);
        EXPECT_EQ(sources, c.sources);
    }
    // Starts out filled, so the final check proves that a call for an unknown path also empties
    // the caller's list.
    Names names{u"left over"};
    EXPECT_FALSE(component->ListAreas(u"Plant.Pump", names));  // a source, not an area
    EXPECT_FALSE(component->ListSources(u"Nowhere", names));
    EXPECT_TRUE(names.empty());
}

}  // namespace
