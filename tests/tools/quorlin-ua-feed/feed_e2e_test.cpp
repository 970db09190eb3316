// quorlin-ua-feed end to end: the built program on a private bus whose server runs the sample
// configuration against the PLC simulator, driven through its standard streams as the gateway
// drives it.
#include <gtest/gtest.h>

#include "tests/dbus/PrivateBus.h"
#include "tests/support/wait_until.h"
#include "tests/tools/quorlin-ua-feed/feed_process.h"
#include "tests/tools/quorlin/e2e_fixture.h"
#include "tools/quorlin-ua-feed/json_reader.h"

namespace {

using namespace e2e;

const std::string kCurrent = "Line1.Pump1.Motor.Current";  // %MW100 of Line1
const std::string kPreset = "Line2.Station.Machine.Counters.Preset";
const std::string kPumpOn = "Line2.Station.Process.Tank1.PumpOn";

json::Value Parsed(const std::string& line) {
    std::optional<json::Value> value = json::Parse(line);
    EXPECT_TRUE(value) << line;
    return value ? *value : json::Value();
}

bool IsData(const std::string& line) {
    return line.starts_with("{\"event\":\"data\"");
}

// The values of key in the data lines seen so far, in order.
std::vector<double> DataValues(const FeedProcess& feed, std::uint64_t key) {
    std::vector<double> values;
    for (const std::string& line : feed.Seen()) {
        if (!IsData(line)) continue;
        const json::Value data = Parsed(line);
        const auto& items = data.Find("items")->Elements();
        for (size_t i = 0; i + 3 < items.size(); i += 4) {
            if (items[i].AsUInt64() == key && items[i + 1].IsNumber()) {
                values.push_back(items[i + 1].AsDouble());
            }
        }
    }
    return values;
}

class FeedEndToEnd : public QuorlinEndToEnd {
  protected:
    void Start(std::vector<std::string> line1Args = {}, std::vector<std::string> line2Args = {}) {
        StartLines(std::move(line1Args), std::move(line2Args));
        WriteRegistry(kCounterSettings);
        bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus->Started());
        feed = StartFeed();
    }
    void TearDown() override {
        feed.reset();
        bus.reset();
        QuorlinEndToEnd::TearDown();
    }

    std::unique_ptr<FeedProcess> StartFeed() {
        return std::make_unique<FeedProcess>(
            std::vector<std::string>{QUORLIN_UA_FEED_PATH, "--bus", bus->Address()});
    }

    // Sends the request with the next id and returns its reply.
    json::Value Ask(const std::string& fields) {
        const std::string id = std::to_string(++m_lastId);
        feed->Send("{\"id\":" + id + "," + fields + "}");
        const std::string reply = feed->NextLine(
            [&](const std::string& l) { return l.starts_with("{\"id\":" + id + ","); });
        EXPECT_FALSE(reply.empty()) << fields << "\n" << feed->Errors();
        return Parsed(reply.empty() ? R"({"ok":false,"error":null})" : reply);
    }
    // The hr of an error object, "" for null.
    static std::string Hr(const json::Value* error) {
        return error && error->IsObject() ? error->Find("hr")->Text() : "";
    }

    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FeedProcess> feed;

  private:
    int m_lastId = 0;
};

const json::Value* Child(const json::Value& node, const std::string& name) {
    for (const json::Value& branch : node.Find("branches")->Elements()) {
        if (branch.Find("name")->Text() == name) return &branch;
    }
    return nullptr;
}

const json::Value* Leaf(const json::Value& node, const std::string& name) {
    for (const json::Value& leaf : node.Find("leaves")->Elements()) {
        if (leaf.Find("name")->Text() == name) return &leaf;
    }
    return nullptr;
}

TEST_F(FeedEndToEnd, BrowseGivesTheWholeTreeWithTypesAndRights) {
    Start();
    const json::Value reply = Ask(R"("op":"browse")");
    ASSERT_TRUE(reply.Find("ok")->AsBool()) << feed->Errors() << Hr(reply.Find("error"));
    const json::Value& root = *reply.Find("root");
    EXPECT_EQ(root.Find("name")->Text(), "");
    EXPECT_TRUE(root.Find("itemId")->IsNull());
    EXPECT_NE(Child(root, "__Counters"), nullptr);

    struct Expected {
        std::vector<std::string> path;
        const char* leaf;
        const char* itemId;
        const char* type;
        std::uint64_t rights;
    };
    for (const Expected& e : {
             Expected{{"Line1", "Pump1"}, "Running", "Line1.Pump1.Running", "VT_BOOL", 1},
             Expected{
                 {"Line1", "Pump1", "Motor"}, "Current", "Line1.Pump1.Motor.Current", "VT_I2", 1},
             Expected{{"Line2", "Station", "Demo"}, "Ramp", "Line2.Station.Demo.Ramp", "VT_R4", 3},
             Expected{{"Line2", "Station", "Valve2"},
                      "Setpoints",
                      "Line2.Station.Valve2.Setpoints",
                      "VT_ARRAY|VT_I2",
                      3},
             Expected{{"Line2", "Station", "Machine"},
                      "Locked",
                      "Line2.Station.Machine.Locked",
                      "VT_I2",
                      1},
         }) {
        const json::Value* node = &root;
        std::string id;
        for (const std::string& name : e.path) {
            node = Child(*node, name);
            ASSERT_NE(node, nullptr) << name;
            id += (id.empty() ? "" : ".") + name;
            EXPECT_EQ(node->Find("itemId")->Text(), id);
        }
        const json::Value* leaf = Leaf(*node, e.leaf);
        ASSERT_NE(leaf, nullptr) << e.itemId;
        EXPECT_EQ(leaf->Find("itemId")->Text(), e.itemId);
        EXPECT_EQ(leaf->Find("type")->Text(), e.type) << e.itemId;
        EXPECT_EQ(leaf->Find("rights")->AsUInt64(), e.rights) << e.itemId;
        EXPECT_TRUE(leaf->Find("error")->IsNull()) << e.itemId;
    }
    // Nothing the browse added stays: its private group is gone.
    const json::Value status = Ask(R"("op":"status")");
    EXPECT_EQ(status.Find("status")->Find("groupCount")->AsUInt64(), 0u);
}

TEST_F(FeedEndToEnd, SubscribeFollowsTheRampAndReadsComeFromCacheOrDevice) {
    // Motor.Current climbs by one every 100 ms; the Preset holds 321.
    Start({"--ramp", "1:100:1:100"}, {"--set", "6:2=321"});
    const json::Value sub = Ask(R"("op":"subscribe","rate":100,"items":[{"key":17,"itemId":")" +
                                kCurrent + R"("},{"key":18,"itemId":"Line2.Nothing"}])");
    ASSERT_TRUE(sub.Find("ok")->AsBool()) << feed->Errors();
    EXPECT_EQ(sub.Find("revisedRate")->AsUInt64(), 100u);
    const auto& errors = sub.Find("errors")->Elements();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].IsNull());
    EXPECT_EQ(Hr(&errors[1]), "0xC0040007");
    // A key in use is refused.
    const json::Value again =
        Ask(R"("op":"subscribe","rate":500,"items":[{"key":17,"itemId":")" + kPreset + "\"}]");
    EXPECT_EQ(Hr(&again.Find("errors")->Elements()[0]), "0x80070057");

    ASSERT_TRUE(WaitUntil(
        [&] {
            feed->NextLine(IsData, std::chrono::milliseconds(100));
            return DataValues(*feed, 17).size() >= 8;
        },
        std::chrono::seconds(30)))
        << feed->Errors();
    std::vector<double> values = DataValues(*feed, 17);
    for (size_t i = 2; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]);
    // The key's type goes with its first element only.
    size_t typed = 0;
    for (const std::string& line : feed->Seen()) {
        if (IsData(line) && line.find(R"("types":[17,"VT_I2"])") != std::string::npos) ++typed;
    }
    EXPECT_EQ(typed, 1u);

    const json::Value read =
        Ask(R"("op":"read","source":"cache","items":[")" + kCurrent + "\",\"" + kPreset + "\"]");
    ASSERT_TRUE(read.Find("ok")->AsBool());
    const auto& answers = read.Find("values")->Elements();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_GE(answers[0].Find("value")->AsDouble(), values.back());
    EXPECT_EQ(answers[0].Find("type")->Text(), "VT_I2");
    EXPECT_EQ(answers[0].Find("quality")->AsUInt64(), 192u);
    EXPECT_GT(answers[0].Find("time")->AsDouble(), 1.7e12);
    // Not subscribed, so read from the device.
    EXPECT_EQ(answers[1].Find("value")->AsUInt64(), 321u);
    EXPECT_EQ(answers[1].Find("quality")->AsUInt64(), 192u);

    const json::Value device =
        Ask(R"("op":"read","source":"device","items":[")" + kPreset + "\",\"Line2.Nothing\"]");
    const auto& fresh = device.Find("values")->Elements();
    EXPECT_EQ(fresh[0].Find("value")->AsUInt64(), 321u);
    EXPECT_EQ(Hr(fresh[1].Find("error")), "0xC0040007");

    EXPECT_TRUE(Ask(R"("op":"unsubscribe","keys":[17,99])").Find("ok")->AsBool());
    EXPECT_EQ(Ask(R"("op":"status")").Find("status")->Find("groupCount")->AsUInt64(), 1u)
        << "only the read group is left";
}

TEST_F(FeedEndToEnd, WritesReachThePlcAndRefusalsAreNamedPerItem) {
    Start();
    const json::Value reply =
        Ask(R"("op":"write","items":[{"itemId":")" + kPreset +
            R"(","value":4321,"type":"VT_UI2"},)"
            R"({"itemId":"Line2.Station.Machine.Outputs","value":[1,0,1,1,0,0,0,1],)"
            R"("type":"VT_ARRAY|VT_BOOL"},)"
            R"({"itemId":"Line2.Station.Machine.Locked","value":1,"type":"VT_I2"},)"
            R"({"itemId":"Line2.Station.Mode","value":"abc","type":"VT_I2"},)"
            R"({"itemId":"Line2.Station.Mode","value":70000},)"
            R"({"itemId":"Line2.Nothing","value":1}])");
    ASSERT_TRUE(reply.Find("ok")->AsBool()) << feed->Errors();
    const auto& errors = reply.Find("errors")->Elements();
    ASSERT_EQ(errors.size(), 6u);
    EXPECT_TRUE(errors[0].IsNull());
    EXPECT_TRUE(errors[1].IsNull());
    EXPECT_EQ(Hr(&errors[2]), "0xC0040006");  // OPC_E_BADRIGHTS: read-only
    EXPECT_EQ(Hr(&errors[3]), "0x80020005");  // DISP_E_TYPEMISMATCH
    EXPECT_EQ(Hr(&errors[4]), "0x8002000A");  // DISP_E_OVERFLOW of the canonical VT_I2
    EXPECT_EQ(Hr(&errors[5]), "0xC0040007");
    // Read back from the PLC's memory through the line.
    const json::Value back = Ask(R"("op":"read","source":"device","items":[")" + kPreset +
                                 R"(","Line2.Station.Machine.Outputs"])");
    const auto& values = back.Find("values")->Elements();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].Find("value")->AsUInt64(), 4321u);
    std::vector<bool> bits;
    for (const json::Value& bit : values[1].Find("value")->Elements()) bits.push_back(bit.AsBool());
    EXPECT_EQ(bits, (std::vector<bool>{true, false, true, true, false, false, false, true}));
}

TEST_F(FeedEndToEnd, EventsRefreshAndAcknowledgeACondition) {
    Start({}, {"--set", "0:40=1", "--set", "0:41=1"});
    EXPECT_TRUE(Ask(R"("op":"refresh")").Find("ok")->AsBool() == false) << "no subscription yet";
    ASSERT_TRUE(Ask(R"("op":"events")").Find("ok")->AsBool()) << feed->Errors();
    // The pump's digital alarm, unacknowledged, in the refresh.
    const auto isPumpEvent = [](bool refresh) {
        return [refresh](const std::string& l) {
            return l.starts_with(std::string("{\"event\":\"ae\",\"refresh\":") +
                                 (refresh ? "true" : "false")) &&
                   l.find("\"source\":\"" + kPumpOn + "\"") != std::string::npos;
        };
    };
    std::string line;
    ASSERT_TRUE(WaitUntil(
        [&] {
            EXPECT_TRUE(Ask(R"("op":"refresh")").Find("ok")->AsBool());
            line = feed->NextLine(isPumpEvent(true), std::chrono::seconds(2));
            return !line.empty();
        },
        std::chrono::seconds(30)));
    json::Value event;
    const json::Value batch = Parsed(line);
    for (const json::Value& e : batch.Find("events")->Elements()) {
        if (e.Find("source")->Text() == kPumpOn) event = e;
    }
    EXPECT_EQ(event.Find("condition")->Text(), "DIGITAL_EXCEPTION");
    EXPECT_TRUE(event.Find("ackRequired")->AsBool());
    EXPECT_GT(event.Find("activeTimeMs")->AsDouble(), 1.7e12);

    const std::string ack = R"("op":"ack","acknowledger":"alice","comment":"seen",)"
                            R"("conditions":[{"source":")" +
                            kPumpOn + R"(","condition":"DIGITAL_EXCEPTION","activeTime":")" +
                            event.Find("activeTimeTicks")->Text() + R"(","cookie":)" +
                            event.Find("cookie")->Text() + "}]";
    const json::Value first = Ask(ack);
    ASSERT_TRUE(first.Find("ok")->AsBool()) << feed->Errors();
    EXPECT_TRUE(first.Find("errors")->Elements()[0].IsNull());
    // Every client sees the acknowledgement, with who made it.
    const std::string acked = feed->NextLine([&](const std::string& l) {
        return isPumpEvent(false)(l) && l.find("\"actor\":\"alice\"") != std::string::npos;
    });
    EXPECT_FALSE(acked.empty()) << feed->Errors();
    EXPECT_EQ(Hr(&Ask(ack).Find("errors")->Elements()[0]), "0x00040200");  // OPC_S_ALREADYACKED

    const json::Value state = Ask(R"("op":"conditionState","source":")" + kPumpOn +
                                  R"(","condition":"DIGITAL_EXCEPTION")");
    ASSERT_TRUE(state.Find("ok")->AsBool());
    EXPECT_TRUE(state.Find("state")->Find("acked")->AsBool());
    EXPECT_EQ(state.Find("state")->Find("acknowledger")->Text(), "alice");
    EXPECT_EQ(state.Find("state")->Find("comment")->Text(), "seen");
    // An unknown condition fails the request, and only the request.
    EXPECT_FALSE(
        Ask(R"("op":"conditionState","source":"Nowhere","condition":"X")").Find("ok")->AsBool());
    EXPECT_TRUE(Ask(R"("op":"status")").Find("ok")->AsBool()) << feed->Errors();
}

TEST_F(FeedEndToEnd, AStalledReaderGetsTheLatestValueOnceItReadsAgain) {
    Start({"--ramp", "1:100:1:100"}, {});
    Ask(R"("op":"subscribe","rate":100,"items":[{"key":5,"itemId":")" + kCurrent + "\"}]");
    // The stall must start from a value; the first data line may bring only its quality.
    while (DataValues(*feed, 5).empty()) ASSERT_FALSE(feed->NextLine(IsData).empty());
    // Three whole trees are far more than the pipe holds: the feed's writer blocks while the
    // ramp climbs for two seconds.
    for (int i = 0; i < 3; ++i)
        feed->Send(R"({"id":)" + std::to_string(100 + i) + R"(,"op":"browse"})");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_FALSE(
        feed->NextLine([](const std::string& l) { return l.starts_with("{\"id\":102,"); }).empty());
    const size_t before = DataValues(*feed, 5).size();
    ASSERT_FALSE(feed->NextLine(IsData).empty());
    ASSERT_FALSE(feed->NextLine(IsData).empty());
    const std::vector<double> values = DataValues(*feed, 5);
    ASSERT_GT(values.size(), before);
    // The values never go back, and the stall shows as one jump: what came meanwhile was
    // replaced by the latest value, not queued.
    double jump = 0;
    for (size_t i = 1; i < values.size(); ++i) {
        EXPECT_GE(values[i], values[i - 1]);
        jump = std::max(jump, values[i] - values[i - 1]);
    }
    EXPECT_GE(jump, 5.0);
    EXPECT_LT(values.size(), 25u);
}

TEST_F(FeedEndToEnd, AKilledServerIsReportedAndTheFeedExitsWithFour) {
    Start();
    ASSERT_TRUE(Ask(R"("op":"status")").Find("ok")->AsBool()) << feed->Errors();
    const pid_t server = bus->ServerPid();
    ASSERT_GT(server, 0);
    ::kill(server, SIGKILL);
    const std::string lost = feed->NextLine(
        [](const std::string& l) { return l.starts_with("{\"event\":\"serverLost\""); });
    EXPECT_NE(lost.find("\"hr\":\"0x8"), std::string::npos) << lost;
    EXPECT_EQ(feed->Finish(), 4) << feed->Errors();
}

TEST_F(FeedEndToEnd, TheEndOfInputReleasesEverythingSoTheServerEndsIdle) {
    Start();
    Ask(R"("op":"subscribe","rate":100,"items":[{"key":1,"itemId":")" + kCurrent + "\"}]");
    Ask(R"("op":"read","source":"device","items":[")" + kPreset + "\"]");
    ASSERT_TRUE(Ask(R"("op":"events")").Find("ok")->AsBool()) << feed->Errors();
    const pid_t server = bus->ServerPid();
    ASSERT_GT(server, 0);
    feed->CloseInput();
    EXPECT_EQ(feed->Finish(), 0) << feed->Errors();
    EXPECT_TRUE(WaitUntil([&] { return PrivateBus::HasEnded(server); }, std::chrono::seconds(20)));
}

TEST_F(FeedEndToEnd, MalformedLinesAreAnsweredAndTheFeedGoesOn) {
    Start();
    feed->Send("not json");
    feed->Send(R"({"id":5,"op":"fly"})");
    feed->Send(R"({"id":6,"op":"read","source":"disk","items":[]})");
    feed->Send(R"({"id":7,"op":"status"})");
    for (const char* start : {"{\"id\":-1,\"ok\":false,\"error\":{\"hr\":\"0x80070057\"",
                              "{\"id\":5,\"ok\":false,\"error\":{\"hr\":\"0x80070057\"",
                              "{\"id\":6,\"ok\":false,\"error\":{\"hr\":\"0x80070057\"",
                              "{\"id\":7,\"ok\":true,\"status\":{"}) {
        EXPECT_FALSE(
            feed->NextLine([&](const std::string& l) { return l.starts_with(start); }).empty())
            << start << "\n"
            << feed->Errors();
    }
}

TEST_F(FeedEndToEnd, NoServerOnTheBusExitsWithThree) {
    StartLines({}, {});
    WriteRegistry("");
    bus = std::make_unique<PrivateBus>();
    std::filesystem::remove(bus->Directory() + "/services/com.brevane.Quorlin.service");
    feed = StartFeed();
    EXPECT_EQ(feed->Finish(), 3);
    EXPECT_TRUE(Contains(feed->Errors(), "quorlin-ua-feed: ")) << feed->Errors();
}

}  // namespace
