// The alarms-and-events commands end to end: events, condition, ack and status --ae against the
// sample configuration's alarm sources on the simulated Line2 (station 5): Tank1.Temperature is
// %MW301 in tenths of a degree with LO at 5 and HI at 80 (no acknowledgement needed),
// Tank1.PumpOn is %M40 with a digital alarm on 1 that needs acknowledging, Tank2.Door is %M41
// with a digital alarm on 1 that does not.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/tools/quorlin/e2e_fixture.h"

namespace {

using namespace e2e;

const std::string kTemperature = "Line2.Station.Process.Tank1.Temperature";
const std::string kPumpOn = "Line2.Station.Process.Tank1.PumpOn";
const std::string kDoor = "Line2.Station.Process.Tank2.Door";

// PumpOn and Door in alarm, Temperature at 0 degrees (LO).
const std::vector<std::string> kAlarmsRaised = {"--set", "0:40=1", "--set", "0:41=1"};

struct ConditionLine {
    std::string source, subcondition, state, ack, message;
};

// The condition-event lines of the text output, in order; every line must be one.
std::vector<ConditionLine> ConditionLines(const std::string& out) {
    const std::regex line(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z  (\\S+)  LIMIT_EXCEEDED(?:/(\\w+))?  "
        "severity 400  (active|inactive)  (acked|unacked)  (.*)$");
    std::vector<ConditionLine> lines;
    for (const std::string& l : Lines(out)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(l, m, line)) << l;
        if (!m.empty()) lines.push_back({m[1], m[2], m[3], m[4], m[5]});
    }
    return lines;
}

TEST_F(QuorlinEndToEnd, EventsShowALimitConditionOfARampedWordInOrder) {
    // From -30.0 degrees up by 30.0 every 1.5 s: LO for 3 s, normal for 3 s, then HI. The
    // alarm's update period is 2 s, so each state is seen at least once.
    StartLines({}, {"--set", "1:301=0xFED4", "--ramp", "1:301:300:1500"});
    WriteRegistry("");
    const Outcome r = Quorlin({"events", "--seconds", "10", "--source", kTemperature});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<ConditionLine> lines = ConditionLines(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    const ConditionLine& low = lines.front();
    EXPECT_EQ(low.source, kTemperature);
    EXPECT_EQ(low.subcondition, "LO");
    EXPECT_EQ(low.state, "active");
    EXPECT_EQ(low.ack, "acked");
    EXPECT_EQ(low.message, "Tank 1 temperature Too cold");
    size_t i = 1;
    while (i < lines.size() && lines[i].state == "active") ++i;
    ASSERT_LT(i, lines.size()) << "no return to normal:\n" << r.out;
    EXPECT_EQ(lines[i].subcondition, "") << r.out;
    while (i < lines.size() && lines[i].subcondition != "HI") ++i;
    ASSERT_LT(i, lines.size()) << "no HI after the return to normal:\n" << r.out;
    EXPECT_EQ(lines[i].state, "active");
    EXPECT_EQ(lines[i].message, "Tank 1 temperature Too warm");
}

TEST_F(QuorlinEndToEnd, RefreshListsTheActiveAndUnacknowledgedConditionsWithTheirAttributes) {
    StartLines({}, kAlarmsRaised);
    WriteRegistry("");
    // The delay lets the alarms of the fresh server evaluate their first values.
    const Outcome r = Quorlin({"--json", "events", "--types", "condition", "--refresh",
                               "--refresh-delay", "3000", "--seconds", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> refreshed;
    for (const std::string& l : Lines(r.out)) {
        if (Contains(l, "\"refresh\":true")) refreshed.push_back(l);
    }
    ASSERT_FALSE(refreshed.empty()) << r.out;
    EXPECT_TRUE(Contains(refreshed.back(), "\"lastRefresh\":true")) << r.out;
    const auto find = [&](const std::string& source) {
        for (const std::string& l : refreshed)
            if (Contains(l, "{\"source\":\"" + source + "\"")) return l;
        return std::string();
    };
    const std::string pump = find(kPumpOn);
    EXPECT_TRUE(Contains(pump,
                         "\"message\":\"Tank 1 pump Motor tripped\",\"eventType\":4,"
                         "\"category\":3959423233,\"severity\":700,"
                         "\"condition\":\"DIGITAL_EXCEPTION\",\"subcondition\":\"Default\","))
        << pump;
    EXPECT_TRUE(Contains(pump, "\"newState\":3,\"quality\":192,\"ackRequired\":true,")) << pump;
    // Every attribute of the Digital category, NORMAL STATE and CV first.
    EXPECT_TRUE(Contains(pump,
                         "\"attributes\":{\"0xEA000008\":false,\"0xEA000002\":-1,"
                         "\"0xEA000007\":"))
        << pump;
    EXPECT_TRUE(Contains(find(kDoor), "\"newState\":7,")) << r.out;
    EXPECT_TRUE(Contains(find(kTemperature), "\"subcondition\":\"LO\"")) << r.out;
    // Nothing that is both inactive and acknowledged.
    for (const std::string& l : refreshed) {
        EXPECT_FALSE(std::regex_search(l, std::regex("\"newState\":[45],"))) << l;
    }
}

TEST_F(QuorlinEndToEnd, ConditionShowsTheEvaluatedStateAndAskedAttributes) {
    StartLines({}, kAlarmsRaised);
    WriteRegistry("");
    const Outcome pump = Quorlin({"condition", kPumpOn, "DIGITAL_EXCEPTION", "--attribute",
                                  "0xEA000002", "--attribute", "0xEA000008"});
    ASSERT_EQ(pump.status, 0) << pump.err;
    for (const char* line :
         {"state           enabled active unacked\n", "subcondition    Default\n",
          "severity        700\n", "message         Tank 1 pump Motor tripped\n",
          "quality         0xC0 good\n", "attribute       0xEA000002 = -1\n",
          "attribute       0xEA000008 = False\n"}) {
        EXPECT_TRUE(Contains(pump.out, line)) << line << pump.out;
    }
    const Outcome temperature = Quorlin(
        {"--json", "condition", kTemperature, "LIMIT_EXCEEDED", "--attribute", "0xEA000002"});
    ASSERT_EQ(temperature.status, 0) << temperature.err;
    EXPECT_TRUE(Contains(temperature.out,
                         "\"state\":7,\"enabled\":true,\"active\":true,"
                         "\"acked\":true,\"reserved1\":0,"
                         "\"activeSubcondition\":\"LO\","))
        << temperature.out;
    EXPECT_TRUE(Contains(temperature.out,
                         "\"attributes\":{\"0xEA000002\":0},"
                         "\"attributeErrors\":{\"0xEA000002\":0}}\n"))
        << temperature.out;

    const Outcome unknown = Quorlin({"condition", kPumpOn, "LIMIT_EXCEEDED", "--wait", "0"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(Contains(unknown.err, "quorlin: condition: " + kPumpOn +
                                          " LIMIT_EXCEEDED: GetConditionState (does the source "
                                          "have this condition?): error 0x80070057 E_INVALIDARG"))
        << unknown.err;
}

// Each run has its own server, so what one ack changes no later run sees: an unacknowledged
// condition is acknowledged, and one that needs no acknowledgement says so.
TEST_F(QuorlinEndToEnd, AckAcknowledgesAnUnacknowledgedConditionOnly) {
    StartLines({}, kAlarmsRaised);
    WriteRegistry("");
    const Outcome ack =
        Quorlin({"ack", kPumpOn, "DIGITAL_EXCEPTION", "--comment", "seen it", "--user", "tester"});
    EXPECT_EQ(ack.status, 0) << ack.err;
    // The acknowledgement, then the event it brings every client: active and acknowledged now.
    const std::vector<std::string> lines = Lines(ack.out);
    ASSERT_EQ(lines.size(), 2u) << ack.out;
    EXPECT_EQ(lines[0], kPumpOn + " DIGITAL_EXCEPTION: acknowledged");
    EXPECT_TRUE(std::regex_search(
        lines[1], std::regex(kPumpOn + "  DIGITAL_EXCEPTION/Default  severity 700  active  acked  "
                                       "Tank 1 pump Motor tripped$")))
        << lines[1];
    const Outcome json = Quorlin({"--json", "ack", kPumpOn, "DIGITAL_EXCEPTION"});
    EXPECT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> records = Lines(json.out);
    ASSERT_EQ(records.size(), 2u) << json.out;
    EXPECT_EQ(records[0],
              "{\"source\":\"" + kPumpOn + "\",\"condition\":\"DIGITAL_EXCEPTION\",\"error\":0}");
    EXPECT_TRUE(Contains(records[1], "\"changeMask\":2,")) << records[1];
    EXPECT_TRUE(Contains(records[1], "\"actor\":\"")) << records[1];

    const Outcome door = Quorlin({"ack", kDoor, "DIGITAL_EXCEPTION"});
    EXPECT_EQ(door.status, 1);
    EXPECT_EQ(door.out, "");
    EXPECT_EQ(door.err, "quorlin: ack: " + kDoor +
                            " DIGITAL_EXCEPTION: already acknowledged: 0x00040200 "
                            "OPC_S_ALREADYACKED (the condition was already acknowledged)\n");
    const Outcome nothing = Quorlin({"ack", "Line2.Nothing", "DIGITAL_EXCEPTION", "--wait", "0"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_TRUE(Contains(nothing.err,
                         "Line2.Nothing DIGITAL_EXCEPTION: SetFilter (is it an "
                         "alarm source?): error 0x80070057 E_INVALIDARG"))
        << nothing.err;
}

TEST_F(QuorlinEndToEnd, AWriteWithTrackingOnGivesATrackingEvent) {
    StartLines({}, {});
    WriteRegistry("\"TrackingWrites\"=dword:00000001\n");
    const std::string preset = "Line2.Station.Machine.Counters.Preset";
    const Outcome text =
        Quorlin({"events", "--seconds", "3", "--types", "tracking", "--write", preset + "=5"});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 2u) << text.out;
    EXPECT_EQ(lines[0], preset + ": done");
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex("^\\d{4}-[-\\dT:.]+Z  " + std::regex_replace(preset, std::regex("\\."), "\\.") +
                   "  severity 100  Write operation "
                   "succeeded\\.$")))
        << lines[1];

    // Without --seconds the write comes once the subscription is set up, and an interrupt ends
    // the command cleanly.
    ChildProcess json(
        ClientArgs({"--json", "events", "--types", "tracking", "--write", preset + "=6"}));
    // A tracking event of the Advanced Control category.
    const std::string tracking =
        "\"message\":\"Write operation succeeded.\",\"eventType\":2,\"category\":3959422986,"
        "\"severity\":100,";
    ASSERT_TRUE(json.ReadOutputUntil([&](const std::string& t) { return Contains(t, tracking); },
                                     seconds(20)))
        << json.Output();
    json.Signal(SIGINT);
    EXPECT_EQ(json.Finish(seconds(20)), 0) << json.Errors();
}

TEST_F(QuorlinEndToEnd, StatusAeShowsTheEventServersRecord) {
    WriteRegistry("");
    const Outcome text = Quorlin({"status", "--ae"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(Contains(text.out, "state         running\n")) << text.out;
    EXPECT_TRUE(std::regex_search(text.out, std::regex("\nstart time    \\d{4}-[^ ]+Z\n")))
        << text.out;
    EXPECT_FALSE(Contains(text.out, "groups")) << text.out;
    const Outcome json = Quorlin({"--json", "status", "--ae"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(std::regex_match(
        json.out,
        std::regex("^\\{\"startTime\":\"[^\"]+Z\",\"currentTime\":\"[^\"]+Z\","
                   "\"lastUpdateTime\":null,\"serverState\":1,\"serverStateName\":"
                   "\"running\",\"majorVersion\":\\d+,\"minorVersion\":\\d+,"
                   "\"buildNumber\":\\d+,\"reserved\":0,\"vendorInfo\":\"[^\"]*\"\\}\n$")))
        << json.out;
}

}  // namespace
