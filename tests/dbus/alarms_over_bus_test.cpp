// The alarms-and-events commands through the bus, against the simulated Line2 of the sample
// configuration: Tank1.PumpOn (%M40) has a digital alarm that needs acknowledging.
#include <gtest/gtest.h>

#include "tests/dbus/PrivateBus.h"
#include "tests/tools/quorlin/e2e_fixture.h"

namespace {

using namespace e2e;

// Runs the command-line client against a server on a private bus while a simulated line holds an
// alarm active. The order matters: the simulation and the registry store come first, then the bus,
// whose daemon passes its environment to the server it starts. The test then reads the alarm as an
// event, acknowledges it and queries its condition.
const std::string kPumpOn = "Line2.Station.Process.Tank1.PumpOn";
const std::vector<std::string> kAlarmsRaised = {"--set", "0:40=1", "--set", "0:41=1"};

// The end-to-end fixture with a private bus whose server reads its registry store.
class AlarmsOverBus : public QuorlinEndToEnd {
  protected:
    void StartBus() {
        bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus->Started());
    }
    void TearDown() override {
        // Ends the server and its bus before the base fixture takes down what the server works
        // with.
        bus.reset();
        QuorlinEndToEnd::TearDown();
    }
    Outcome OverBus(std::vector<std::string> args) {
        // The bus option goes in front of the command and its arguments.
        args.insert(args.begin(), {"--bus", bus->Address()});
        return Quorlin(args);
    }
    std::unique_ptr<PrivateBus> bus;
};

TEST_F(AlarmsOverBus, EventsConditionAndAckWorkThroughTheBus) {
    StartLines({}, kAlarmsRaised);
    WriteRegistry("");
    StartBus();
    const Outcome events = OverBus({"--json", "events", "--types", "condition", "--refresh",
                                    "--refresh-delay", "3000", "--seconds", "1"});
    ASSERT_EQ(events.status, 0) << events.err;
    EXPECT_TRUE(Contains(events.out, "{\"source\":\"" + kPumpOn + "\"")) << events.out;
    EXPECT_TRUE(Contains(events.out, "\"attributes\":{\"0xEA000008\":false,")) << events.out;

    const Outcome ack = OverBus({"ack", kPumpOn, "DIGITAL_EXCEPTION", "--user", "tester"});
    EXPECT_EQ(ack.status, 0) << ack.err;
    EXPECT_TRUE(Contains(ack.out, kPumpOn + " DIGITAL_EXCEPTION: acknowledged")) << ack.out;
    // Acknowledging does not end the alarm: the simulated coil 40 is still 1, so the condition
    // stays active.
    EXPECT_TRUE(Contains(ack.out, "active  acked  Tank 1 pump Motor tripped")) << ack.out;
    const Outcome condition = OverBus({"--json", "condition", kPumpOn, "DIGITAL_EXCEPTION"});
    EXPECT_EQ(condition.status, 0) << condition.err;
    EXPECT_TRUE(Contains(condition.out, "\"activeSubcondition\":\"Default\"")) << condition.out;
}

}  // namespace
