// The simulator's protocol core, its command line, and the whole simulator in-process.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/win32/codepage.h"
#include "plc/COPCReadOperation.h"
#include "plc/PortRegistry.h"
#include "tests/plc/plc_test_doubles.h"
#include "tools/quorlin-plcsim/PlcSimulator.h"
#include "tools/quorlin-plcsim/sim_command_line.h"

namespace {

using Bytes = std::vector<BYTE>;
using namespace plcsim;

// A request's data after LEN: 0x20, routing, then the code and its parameters.
Bytes Data(const Bytes& fromCode) {
    // The five routing bytes all differ, so a lost or swapped one shows when the answer echoes
    // them.
    Bytes d = {0x20, 1, 2, 3, 4, 5};
    for (BYTE b : fromCode) d.push_back(b);
    return d;
}

Bytes Tail(const Bytes& answer) {
    // Cuts off 0x20 and the five routing bytes. The answer must have at least six bytes, or the
    // range is invalid.
    return Bytes(answer.begin() + 6, answer.end());
}

TEST(SimulatorAnswers, ReadRequestsOfEveryGroup) {
    PlcMemory m;
    m.Set(0, 17, 1);
    m.Set(0, 31, 1);
    m.Set(1, 5, 0x1234);
    m.Set(2, 6, 0xBEEF);
    m.Set(3, 7, 0x0102);
    m.Set(4, 7, 0x0304);
    m.Set(5, 7, 1);
    m.Set(12, 9, 0xAABB);
    m.Set(14, 9, 1);
    // The request starts at bit 16. The first answer byte covers bits 16 to 23, where bit 17 is
    // 0x02; the second covers 24 to 31, where bit 31 is 0x80.
    EXPECT_EQ(Tail(Answer(Data({0x00, 0x07, 16, 0}), m, nullptr, false)),
              (Bytes{0x30, 0x02, 0x80}));
    // Asks for 2 words from index 5. Word 5 comes back low byte first as 0x34, 0x12, and word 6,
    // which was never set, reads as 0.
    EXPECT_EQ(Tail(Answer(Data({0x36, 0, 0x68, 0x07, 5, 0, 2, 0}), m, nullptr, false)),
              (Bytes{0x66, 0x07, 0x34, 0x12, 0, 0}));
    EXPECT_EQ(Tail(Answer(Data({0x36, 0, 0x69, 0x07, 6, 0, 1, 0}), m, nullptr, false)),
              (Bytes{0x66, 0x07, 0xEF, 0xBE}));
    // One request gathers several kinds at index 7: the last four bytes are kind 3's 0x0102 and
    // kind 4's 0x0304, each low byte first.
    EXPECT_EQ(Tail(Answer(Data({0x09, 0x07, 7, 0}), m, nullptr, false)),
              (Bytes{0x39, 0, 1, 0, 0, 0x02, 0x01, 0x04, 0x03}));
    // The answer repeats the index 9, carries kind 12's 0xAABB low byte first and ends with kind
    // 14's 1.
    EXPECT_EQ(Tail(Answer(Data({0x82, 0x07, 0x81, 0x02, 9, 0, 0xFF, 0x01, 0}), m, nullptr, false)),
              (Bytes{0xB2, 0x07, 0x81, 0x02, 9, 0, 0, 0x00, 0, 0, 0xBB, 0xAA, 0, 0, 0, 1}));
    // The routing bytes come back; the answer starts with 0x20.
    const Bytes a = Answer(Data({0x09, 0x07, 7, 0}), m, nullptr, false);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 6), (Bytes{0x20, 1, 2, 3, 4, 5}));
}

TEST(SimulatorAnswers, WritesChangeMemoryAndAreAcknowledged) {
    PlcMemory m;
    EXPECT_EQ(Tail(Answer(Data({0x10, 0x07, 21, 0, 1}), m, nullptr, false)), Bytes{0xFE});
    EXPECT_EQ(m.Get(0, 21), 1);
    // Index 0x10 and count 2, then the words low byte first, so 0x10 gets 0x1234 and 0x11 gets
    // 0x5678. The 0x10 is not doubled here because Answer works on the data without its frame.
    Answer(Data({0x37, 0, 0x68, 0x07, 0x10, 0, 2, 0, 0x34, 0x12, 0x78, 0x56}), m, nullptr, false);
    EXPECT_EQ(m.Get(1, 0x10), 0x1234);
    EXPECT_EQ(m.Get(1, 0x11), 0x5678);
    // 0x2C + 0x01 * 256 = 44 + 256 = 300.
    Answer(Data({0x17, 0x07, 3, 0, 0x2C, 0x01}), m, nullptr, false);
    EXPECT_EQ(m.Get(3, 3), 300);
    // This form names its target differently from the ones above; the value 5 must land in kind 15
    // at index 4.
    Answer(Data({0x83, 0x04, 0x81, 0x03, 4, 0, 0x02, 0x02, 0x05, 0}), m, nullptr, false);
    EXPECT_EQ(m.Get(15, 4), 5);
}

TEST(SimulatorAnswers, FaultsAndBadRequestsChangeTheAnswer) {
    PlcMemory m;
    const Fault status{FaultType::ErrorStatus, -1, -1, -1, 0, 0x21};
    const Bytes generic =
        Answer(Data({0x82, 0x07, 0x81, 0x01, 9, 0, 0xFF, 0x01, 0}), m, &status, false);
    // Byte 13 is offset 7 after the six leading bytes, the place that holds 0x00 in the fault-free
    // answer to the same kind of request above.
    EXPECT_EQ(generic[13], 0x21);
    // The same fault shows differently here: this request has its whole answer replaced by the
    // single byte 0xFD.
    EXPECT_EQ(Tail(Answer(Data({0x09, 0x07, 7, 0}), m, &status, false)), Bytes{0xFD});
    // The full answer to this request has 9 bytes after the routing, so true as the last argument
    // makes it one byte short.
    EXPECT_EQ(Tail(Answer(Data({0x09, 0x07, 7, 0}), m, nullptr, true)).size(), 8u);
    // A count of 124 words is refused outright, not answered in part.
    EXPECT_EQ(Tail(Answer(Data({0x36, 0, 0x68, 0x07, 0, 0, 124, 0}), m, nullptr, false)),
              Bytes{0xFD});
    EXPECT_EQ(Tail(Answer(Data({0x55}), m, nullptr, false)), Bytes{0xFD});
    // Even a request too short to hold a code must get an answer with all six leading bytes, since
    // Tail cuts them off.
    EXPECT_EQ(Tail(Answer(Bytes{0x20}, m, nullptr, false)), Bytes{0xFD});
}

TEST(SimulatorFaults, MatchTheirStationAndObject) {
    Fault f;
    std::string error;
    ASSERT_TRUE(ParseFault("no-ack,station=2,kind=4,index=7", &f, &error)) << error;
    const Request timer7{true, false, 3, 7, 1};
    EXPECT_TRUE(FaultMatches(f, 2, timer7));  // kind 4 is a field of the kind 3 object
    EXPECT_FALSE(FaultMatches(f, 1, timer7));
    // Same station and kind, but index 8 with a count of 1 does not reach the fault's index 7.
    EXPECT_FALSE(FaultMatches(f, 2, Request{true, false, 3, 8, 1}));
    ASSERT_TRUE(ParseFault("bad-bcc,kind=0,index=21", &f, &error));
    EXPECT_TRUE(FaultMatches(f, 1, Request{true, false, 0, 16, 1}));  // 16 bits from 16 on
    EXPECT_FALSE(ParseFault("explode", &f, &error));
    EXPECT_NE(error.find("unknown fault"), std::string::npos);
    // An option without "=value" and a kind of 18 must both make the whole fault text fail.
    EXPECT_FALSE(ParseFault("slow,delay", &f, &error));
    EXPECT_FALSE(ParseFault("slow,kind=18", &f, &error));
}

std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must outlive the result and stay
    // unchanged. No closing null is added, so the size passed as argc is the only mark of the end.
    for (auto& a : args) argv.push_back(a.data());
    return argv;
}

TEST(SimulatorCommandLine, ParsesEveryOptionAndNamesBadOnes) {
    std::vector<std::string> args = {
        "sim",   "--baud",        "19200",  "--station", "3",       "--station",     "4",
        "--set", "1:0x10=0x1234", "--ramp", "1:5:2:100", "--fault", "slow,delay=10", "--parity",
        "even",  "--no-pacing",   "--noise"};
    auto argv = Argv(args);
    CommandLine line;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &line, &error))
        << error;
    EXPECT_EQ(line.options.baudRate, 19200u);
    EXPECT_EQ(line.options.stations, (std::vector<BYTE>{3, 4}));
    ASSERT_EQ(line.presets.size(), 1u);
    // Index and value are both given in hex in "1:0x10=0x1234", while the ramp's "1:5:2:100" is
    // decimal and ends with step 2 and period 100.
    EXPECT_EQ(line.presets[0].index, 0x10u);
    EXPECT_EQ(line.presets[0].value, 0x1234);
    ASSERT_EQ(line.options.ramps.size(), 1u);
    EXPECT_EQ(line.options.ramps[0].step, 2);
    EXPECT_EQ(line.options.ramps[0].periodMs, 100u);
    EXPECT_EQ(line.options.faults[0].delayMs, 10u);
    EXPECT_EQ(line.options.parity, 2);
    EXPECT_FALSE(line.options.pacing);
    EXPECT_TRUE(line.options.noise);
    // In order: a kind of 18, a preset without a value, an option at the end with its argument
    // missing, a station that does not fit a byte, and an unknown option.
    for (std::vector<std::string> bad : {std::vector<std::string>{"sim", "--set", "18:0=1"},
                                         {"sim", "--set", "1:0"},
                                         {"sim", "--baud"},
                                         {"sim", "--station", "256"},
                                         {"sim", "--frobnicate"}}) {
        auto badArgv = Argv(bad);
        CommandLine ignored;
        EXPECT_FALSE(
            ParseCommandLine(static_cast<int>(badArgv.size()), badArgv.data(), &ignored, &error));
        // The message must name the option at fault, which is the second entry of each list.
        EXPECT_NE(error.find(bad.size() > 1 ? bad[1] : ""), std::string::npos) << error;
    }
}

// The device of station 1 on the simulator's pty at 19200 baud.
std::shared_ptr<DeviceSettings> DeviceOn(const std::string& path) {
    auto port = std::make_shared<PortSettings>();
    port->FileName = Utf8ToUtf16(path);
    port->BaudRate = 19200;
    // Tests that set no station list rely on the simulator polling station 1 by default.
    port->OwnStationAddress = 1;
    auto device = std::make_shared<DeviceSettings>();
    device->Port = port;
    device->DeviceModel = 1;
    device->FillLimitsAndFlags(nullptr);
    return device;
}

// The whole simulator in-process, read through the server's own device layer.
TEST(SimulatorInProcess, AnswersTheDeviceLayerOverAPty) {
    Options options;
    options.baudRate = 19200;
    // Word 50 of kind 1 climbs by 1 every millisecond; the second read below depends on that pace.
    options.ramps.push_back(Ramp{1, 50, 1, 1});
    Simulator sim(options);
    std::string path, error;
    ASSERT_TRUE(sim.OpenPseudoTerminal(&path, &error)) << error;
    sim.Memory().Set(1, 7, 4242);
    sim.Start();
    auto device = DeviceOn(path);
    auto registry = std::make_shared<PortRegistry>();
    TestTag tag(device, 1, 7);
    TestTag ramp(device, 1, 50);
    COPCReadOperation op(registry, nullptr);
    op.AddTag(&tag);
    op.AddTag(&ramp);
    ASSERT_EQ(op.Execute(), S_OK);
    PlcTagReading r;
    ASSERT_EQ(op.GetTagValue(&tag, &r), S_OK);
    EXPECT_EQ(r.quality, 0xC0);
    EXPECT_EQ(r.value.uiVal, 4242);
    PlcTagReading first;
    op.GetTagValue(&ramp, &first);
    // Real time has to pass for the ramp: 20 ms at one step a millisecond leaves a wide margin for
    // the strict comparison below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(op.Execute(), S_OK);
    PlcTagReading later;
    op.GetTagValue(&ramp, &later);
    EXPECT_GT(later.value.uiVal, first.value.uiVal);
    sim.Stop();
    // Each of the two Execute calls needs at least one answer, so 2 is a lower bound and not an
    // exact count.
    EXPECT_GE(sim.Stats().answers.load(), 2u);
}

// Other stations' polls, EOTs and frames between ours: every read still finds our poll and
// takes the right values.
TEST(SimulatorInProcess, ReadsStayRightAmongOtherStationsTraffic) {
    Options options;
    options.baudRate = 19200;
    options.noise = true;
    Simulator sim(options);
    std::string path, error;
    ASSERT_TRUE(sim.OpenPseudoTerminal(&path, &error)) << error;
    constexpr DWORD kWords = 6;
    // Words 20 to 25 hold 1000 to 1005, all different, so a value taken from the wrong word or
    // frame cannot pass as right.
    for (DWORD i = 0; i < kWords; ++i) sim.Memory().Set(1, 20 + i, static_cast<WORD>(1000 + i));
    sim.Start();
    auto device = DeviceOn(path);
    auto registry = std::make_shared<PortRegistry>();
    std::vector<std::unique_ptr<TestTag>> tags;
    COPCReadOperation op(registry, nullptr);
    for (DWORD i = 0; i < kWords; ++i) {
        // Each tag lives on the heap, so the pointer given to op stays valid when the vector
        // grows.
        tags.push_back(std::make_unique<TestTag>(device, 1, 20 + i));
        op.AddTag(tags.back().get());
    }
    for (int round = 0; round < 8; ++round) {
        ASSERT_EQ(op.Execute(), S_OK) << "round " << round;
        for (DWORD i = 0; i < kWords; ++i) {
            PlcTagReading r;
            ASSERT_EQ(op.GetTagValue(tags[i].get(), &r), S_OK);
            EXPECT_EQ(r.quality, 0xC0) << "word " << i << " round " << round;
            EXPECT_EQ(r.value.uiVal, 1000 + i) << "word " << i << " round " << round;
        }
    }
    sim.Stop();
    // Proves that the traffic really was there, at least one turn per round on average; on a quiet
    // line the checks above would prove nothing.
    EXPECT_GE(sim.Stats().noiseTurns.load(), 8u);
}

// A slow answer does not stop the bus: while the master holds it, it polls every station (ours
// answers EOT while it waits), and the late answer still reads right.
TEST(SimulatorInProcess, PollingGoesOnWhileASlowAnswerIsHeld) {
    Options options;
    options.baudRate = 19200;
    options.stations = {1, 2};
    // Holds station 1's answers for 300 ms. The two -1 fields leave kind and index open, so the
    // read of word 7 is caught.
    options.faults.push_back(Fault{FaultType::Slow, 1, -1, -1, 300, 0});
    Simulator sim(options);
    std::string path, error;
    ASSERT_TRUE(sim.OpenPseudoTerminal(&path, &error)) << error;
    sim.Memory().Set(1, 7, 4242);
    sim.Start();
    auto device = DeviceOn(path);
    // Must be longer than the 300 ms hold, or the read could give up before the late answer comes.
    device->ReadTimeout = 2000;
    auto registry = std::make_shared<PortRegistry>();
    TestTag tag(device, 1, 7);
    COPCReadOperation op(registry, nullptr);
    op.AddTag(&tag);
    // The master has been polling since Start, so only the difference across Execute counts. It is
    // taken right after the call, before later polls can add to it.
    const unsigned long before = sim.Stats().polls.load();
    ASSERT_EQ(op.Execute(), S_OK);
    const unsigned long during = sim.Stats().polls.load() - before;
    PlcTagReading r;
    ASSERT_EQ(op.GetTagValue(&tag, &r), S_OK);
    EXPECT_EQ(r.quality, 0xC0);
    EXPECT_EQ(r.value.uiVal, 4242);
    sim.Stop();
    // A poll cycle of both stations takes well under 20 ms; a master that stopped for the
    // 300 ms would show a handful of polls at most.
    EXPECT_GE(during, 15u);
}

}  // namespace
