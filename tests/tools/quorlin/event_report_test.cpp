// The records of events and condition states, and what the event sink copies out of a callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/oleaut/CVariant.h"
#include "platform/win32/clock.h"
#include "tools/quorlin/EventSink.h"
#include "tools/quorlin/condition_report.h"
#include "tools/quorlin/event_report.h"

namespace {

// Gives the tests one fixed time with a non-zero second and millisecond, so the expected text
// 2026-05-17T12:00:01.250Z also proves that the fraction is printed. The third initializer is the
// day of the week, which SystemTimeToFileTime ignores; the 17 after it is the day of the month.
FILETIME Noon() {
    SYSTEMTIME st{2026, 5, 0, 17, 12, 0, 1, 250};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// A HI activation of a limit condition with the attributes a limit event carries.
ReceivedEvent LimitEvent() {
    ReceivedEvent e;
    e.source = "Line2.Station.Process.Tank1.Temperature";
    e.time = Noon();
    e.message = "Tank 1 temperature Too warm";
    e.eventType = OPC_CONDITION_EVENT;
    e.category = 0xEC000100;
    e.severity = 400;
    e.condition = "LIMIT_EXCEEDED";
    e.subcondition = "HI";
    // The three change bits are 0x01, 0x10 and 0x40, which add up to the 81 that the JSON test
    // expects.
    e.changeMask = OPC_CHANGE_ACTIVE_STATE | OPC_CHANGE_SEVERITY | OPC_CHANGE_MESSAGE;
    // Enabled is 1 and active is 2, so the state is 3. The acknowledged bit is left out, and that
    // absence is what the text shows as "unacked".
    e.newState = OPC_CONDITION_ENABLED | OPC_CONDITION_ACTIVE;
    e.quality = 0xC0;
    e.ackRequired = true;
    e.activeTime = Noon();
    e.cookie = 7;
    // CV, LIMIT VALUE EXCEEDED, NEXT LIM (none), PREV LIM (none), DEADBAND, LOOP DESC, ACK COMMENT
    e.attributes = {CVariant(85.5), CVariant(80.0),           CVariant(), CVariant(),
                    CVariant(0.5),  CVariant(u"Temperature"), CVariant()};
    return e;
}

// Checks the whole line twice on one event, so the second half shows which parts depend on the
// fields changed in between.
TEST(EventReport, ConditionEventsShowStateAndSubCondition) {
    ReceivedEvent e = LimitEvent();
    EXPECT_EQ(EventText(e),
              "2026-05-17T12:00:01.250Z  Line2.Station.Process.Tank1.Temperature  "
              "LIMIT_EXCEEDED/HI  severity 400  active  unacked  Tank 1 temperature Too warm");
    // Without a sub-condition the slash goes too, leaving plain LIMIT_EXCEEDED. The new state
    // drops the active bit and sets the acknowledged bit, turning both words round, and a zero
    // time prints as a dash instead of a date in 1601.
    e.subcondition.clear();
    e.newState = OPC_CONDITION_ENABLED | OPC_CONDITION_ACKED;
    e.time = FILETIME{};
    EXPECT_EQ(EventText(e),
              "-  Line2.Station.Process.Tank1.Temperature  LIMIT_EXCEEDED  severity 400  "
              "inactive  acked  Tank 1 temperature Too warm");
}

TEST(EventReport, SimpleAndTrackingEventsShowSeverityAndMessage) {
    ReceivedEvent e;
    e.source = "Line2.Station.Machine.Counters.Preset";
    e.time = Noon();
    e.message = "Write operation succeeded.";
    e.severity = 100;
    // Both types must give the same line. Condition, state and acknowledgement are left out
    // because they belong to condition events; the event type alone decides this, as the rest of
    // the record stays the same through the loop.
    for (DWORD type : {OPC_SIMPLE_EVENT, OPC_TRACKING_EVENT}) {
        e.eventType = type;
        EXPECT_EQ(EventText(e),
                  "2026-05-17T12:00:01.250Z  Line2.Station.Machine.Counters.Preset  severity 100  "
                  "Write operation succeeded.");
    }
}

// Attribute values arrive without IDs, so the record pairs them by position with the ID list of
// the event's category. Here 85.5 is first and gets 0xEA000002, while the seventh, empty value
// gets 0xEA000000 and is written as null. Reordering either side would put values under the wrong
// IDs without any error.
TEST(EventReport, JsonHasEveryFieldAndTheAttributesByTheirCategorysIds) {
    ReceivedEvent e = LimitEvent();
    e.refresh = true;
    EXPECT_EQ(EventJson(e),
              "{\"source\":\"Line2.Station.Process.Tank1.Temperature\","
              "\"time\":\"2026-05-17T12:00:01.250Z\",\"message\":\"Tank 1 temperature Too warm\","
              "\"eventType\":4,\"category\":3959423232,\"severity\":400,"
              "\"condition\":\"LIMIT_EXCEEDED\",\"subcondition\":\"HI\",\"changeMask\":81,"
              "\"newState\":3,\"quality\":192,\"ackRequired\":true,"
              "\"activeTime\":\"2026-05-17T12:00:01.250Z\",\"cookie\":7,\"actor\":\"\","
              "\"attributes\":{\"0xEA000002\":85.5,\"0xEA000003\":80,\"0xEA000004\":null,"
              "\"0xEA000005\":null,\"0xEA000006\":0.5,\"0xEA000007\":\"Temperature\","
              "\"0xEA000000\":null},\"refresh\":true,\"lastRefresh\":false}");
    // Positions the category's list does not name keep their place, and a zero time is null.
    e.category = 0xEC000102;  // Alarm Active: ACK COMMENT only
    // Two values meet a list of one ID: "ok" takes 0xEA000000, and the value at index 1 has no ID
    // left, so its key becomes "#1". The double 1.0 is printed as 1, without a decimal point.
    e.attributes = {CVariant(u"ok"), CVariant(1.0)};
    e.activeTime = FILETIME{};
    const std::string record = EventJson(e);
    EXPECT_NE(record.find("\"activeTime\":null"), std::string::npos) << record;
    EXPECT_NE(record.find("\"attributes\":{\"0xEA000000\":\"ok\",\"#1\":1}"), std::string::npos)
        << record;
}

// Drives the sink directly, as a server would, with no server or subscription behind it. The
// callback receives converted events plus the two refresh flags, and the calls are recorded for
// checking after OnEvent has returned.
TEST(EventSink, CopiesEachEventAndHandsOnTheRefreshFlags) {
    struct Call {
        std::vector<ReceivedEvent> events;
        bool refresh, last;
    };
    std::vector<Call> calls;
    ComPtr<EventSink> sink;
    ASSERT_EQ(CreateComObject(sink,
                              [&](std::vector<ReceivedEvent>& events, bool refresh, bool last) {
                                  // The vector comes by reference, so it is copied here to keep
                                  // the events beyond the callback.
                                  calls.push_back({events, refresh, last});
                              }),
              S_OK);
    CVariant cv(12.5);
    std::u16string source = u"A.B";
    // Zero initialization leaves the remaining text pointers null. The sink must turn these into
    // empty strings, which the message and condition checks below confirm.
    ONEVENTSTRUCT event{};
    event.szSource = source.data();  // every other text null
    event.dwEventType = OPC_CONDITION_EVENT;
    event.dwNumEventAttrs = 1;
    event.pEventAttributes = &cv;
    EXPECT_EQ(sink->OnEvent(1, TRUE, FALSE, 1, &event), S_OK);
    // The last call of a refresh may have no events.
    EXPECT_EQ(sink->OnEvent(1, TRUE, TRUE, 0, nullptr), S_OK);
    // A count of 2 with no array is refused before the callback runs, which is why two recorded
    // calls are expected after three calls of OnEvent.
    EXPECT_EQ(sink->OnEvent(1, FALSE, FALSE, 2, nullptr), E_INVALIDARG);
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0].events.size(), 1u);
    const ReceivedEvent& r = calls[0].events[0];
    EXPECT_EQ(r.source, "A.B");
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.condition, "");
    ASSERT_EQ(r.attributes.size(), 1u);
    // The attribute keeps its variant type, so a double is still a double and has not become text.
    EXPECT_EQ(r.attributes[0].vt, VT_R8);
    // The flags are arguments of OnEvent and not part of the event structure, so the sink has to
    // stamp them on each event it copies. The empty second call has no event to carry them, and
    // the callback's own flags are then the one sign that the refresh has ended.
    EXPECT_TRUE(r.refresh && !r.lastRefresh);
    EXPECT_TRUE(calls[1].events.empty() && calls[1].refresh && calls[1].last);
}

// A HI_HI-capable limit condition, active in HI, asked for CV and one attribute it lacks.
class ConditionReport : public ::testing::Test {
  protected:
    // Points the C-style state at the fixture's own members. This works in the constructor body
    // because the members are initialized by then, and they live as long as the test. The
    // acknowledgement time, last inactive time, acknowledger and comment stay zero or null, which
    // the reports show as a dash, a JSON null or empty text.
    ConditionReport() {
        state.wState = OPC_CONDITION_ENABLED | OPC_CONDITION_ACTIVE;
        state.szActiveSubCondition = hi.data();
        state.szASCDefinition = definition.data();
        state.dwASCSeverity = 400;
        state.szASCDescription = message.data();
        state.wQuality = 0xC0;
        state.ftSubCondLastActive = Noon();
        state.ftCondLastActive = Noon();
        // This count covers four parallel arrays: names, definitions, severities and descriptions
        // must each have two entries.
        state.dwNumSCs = 2;
        state.pszSCNames = names;
        state.pszSCDefinitions = definitions;
        state.pdwSCSeverities = severities;
        state.pszSCDescriptions = descriptions;
        state.dwNumEventAttrs = 2;
        state.pEventAttributes = values;
        state.pErrors = errors;
    }

    // These strings must stay declared before the pointer arrays below, because members are
    // initialized in declaration order and the arrays take the strings' data pointers. Changing a
    // string later could leave those pointers stale.
    std::u16string hi = u"HI", hihi = u"HI_HI", definition = u"Default Definition Text",
                   message = u"Tank 1 temperature Too warm", hotter = u"Tank 1 temperature Hot";
    LPWSTR names[2] = {hi.data(), hihi.data()};
    LPWSTR definitions[2] = {definition.data(), definition.data()};
    DWORD severities[2] = {400, 800};
    LPWSTR descriptions[2] = {message.data(), hotter.data()};
    CVariant values[2] = {CVariant(85.5), CVariant()};
    // Runs parallel to the values and to the asked IDs: index 0 succeeded with 85.5, while index 1
    // failed and its value is empty.
    HRESULT errors[2] = {S_OK, E_INVALIDARG};
    std::string source = "Line2.Station.Process.Tank1.Temperature", condition = "LIMIT_EXCEEDED";
    std::vector<DWORD> asked = {0xEA000002, 0xEA000012};
    OPCCONDITIONSTATE state{};
};

// Compares the complete list, so order and label padding count as well as content. Fourteen fixed
// lines come first, then one for each sub-condition and one for each attribute, 18 here. A failed
// attribute shows its error in place of a value.
TEST_F(ConditionReport, TextNamesEachFieldSubConditionAndAttribute) {
    const std::vector<std::string> lines = ConditionStateText({source, condition, asked}, state);
    const std::vector<std::string> expected = {
        "source          Line2.Station.Process.Tank1.Temperature",
        "condition       LIMIT_EXCEEDED",
        "state           enabled active unacked",
        "subcondition    HI",
        "definition      Default Definition Text",
        "severity        400",
        "message         Tank 1 temperature Too warm",
        "quality         0xC0 good",
        "last ack        -",
        "sub active      2026-05-17T12:00:01.250Z",
        "last active     2026-05-17T12:00:01.250Z",
        "last inactive   -",
        "acknowledger    ",
        "comment         ",
        "sub-condition   HI  severity 400  Default Definition Text  Tank 1 temperature Too warm",
        "sub-condition   HI_HI  severity 800  Default Definition Text  Tank 1 temperature Hot",
        "attribute       0xEA000002 = 85.5",
        "attribute       0xEA000012: error 0x80070057 E_INVALIDARG (an argument is not valid)",
    };
    EXPECT_EQ(lines, expected);
}

// The state appears both as the number 3 and as three separate booleans taken from its bits. A
// failed attribute stays in "attributes" as null, and its code is in "attributeErrors" as an
// unsigned number: 0x80070057 is 2147942487.
TEST_F(ConditionReport, JsonHasEveryFieldAndTheAttributesWithTheirResults) {
    const std::string record = ConditionStateJson({source, condition, asked}, state);
    EXPECT_EQ(record,
              "{\"source\":\"Line2.Station.Process.Tank1.Temperature\","
              "\"condition\":\"LIMIT_EXCEEDED\",\"state\":3,\"enabled\":true,\"active\":true,"
              "\"acked\":false,\"reserved1\":0,\"activeSubcondition\":\"HI\","
              "\"definition\":\"Default Definition Text\",\"severity\":400,"
              "\"description\":\"Tank 1 temperature Too warm\",\"quality\":192,\"reserved2\":0,"
              "\"lastAckTime\":null,\"subconditionLastActive\":\"2026-05-17T12:00:01.250Z\","
              "\"lastActive\":\"2026-05-17T12:00:01.250Z\",\"lastInactive\":null,"
              "\"acknowledger\":\"\",\"comment\":\"\",\"subconditions\":["
              "{\"name\":\"HI\",\"definition\":\"Default Definition Text\",\"severity\":400,"
              "\"description\":\"Tank 1 temperature Too warm\"},"
              "{\"name\":\"HI_HI\",\"definition\":\"Default Definition Text\",\"severity\":800,"
              "\"description\":\"Tank 1 temperature Hot\"}],"
              "\"attributes\":{\"0xEA000002\":85.5,\"0xEA000012\":null},"
              "\"attributeErrors\":{\"0xEA000002\":0,\"0xEA000012\":2147942487}}");
}

// The counts in the state, not the number of asked IDs, must limit the loops. With no
// sub-conditions and one value, the text has 14 fixed lines plus one attribute line, 15 in all,
// and the second asked ID is not reported. A null error array must not be read; the value is then
// shown as it is.
TEST_F(ConditionReport, AnswerWithoutArraysOrWithFewerAttributesStaysInBounds) {
    state.dwNumSCs = 0;
    state.pszSCNames = state.pszSCDefinitions = state.pszSCDescriptions = nullptr;
    state.pdwSCSeverities = nullptr;
    state.dwNumEventAttrs = 1;  // one value for two asked IDs
    state.pErrors = nullptr;
    const std::vector<std::string> lines = ConditionStateText({source, condition, asked}, state);
    EXPECT_EQ(lines.back(), "attribute       0xEA000002 = 85.5");
    EXPECT_EQ(lines.size(), 15u);
    EXPECT_NE(ConditionStateJson({source, condition, asked}, state)
                  .find("\"subconditions\":[],\"attributes\":{\"0xEA000002\":85.5}"),
              std::string::npos);
}

}  // namespace
