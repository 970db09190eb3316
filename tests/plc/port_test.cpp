// Serial ports: timing formulas, the pause table, opening from settings, the port registry.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include <ostream>
#include <string>
#include <vector>

#include "common/trace_log.h"
#include "host/server_globals.h"
#include "platform/serial/pseudo_terminal.h"
#include "platform/win32/clock.h"
#include "platform/win32/codepage.h"
#include "plc/PortRegistry.h"
#include "plc/SerialPort.h"
#include "plc/port_timing.h"
#include "tests/support/fake_serial_line.h"

namespace {

// A character of this framing counts 10 bits in the timing formulas, so at 9600 baud it takes
// 10/9600 s, about 1.04 ms. The expected intervals in the tests below are built on that figure.
PortSettings EightEvenOne(DWORD timingMode) {
    PortSettings p;
    p.BaudRate = 9600;
    p.ByteSize = 8;
    p.ParityScheme = 2;
    p.StopBits = 0;
    p.PortTimingMode = timingMode;
    return p;
}

struct IntervalCase {
    const char* name;
    DWORD timingMode;
    float minimumFrameSeconds;
    DWORD expectedMs;
};

void PrintTo(const IntervalCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadInterval : public ::testing::TestWithParam<IntervalCase> {};

// The result is one character time plus a wait, in milliseconds with the fraction dropped. Mode 0
// waits 1 s: 1001.04 gives 1001. Mode 1 waits for the larger of the minimum and 256 characters:
// 256 x 10/9600 s is 266.67 ms, and with 1.04 added that is 267.7, so 267. A minimum of 0.5 s wins
// and gives 501, while 0.1 s loses and changes nothing.
TEST_P(ReadInterval, FollowsTheTimingMode) {
    DWORD ms = 0;
    ASSERT_EQ(ReadIntervalTimeoutMs(EightEvenOne(GetParam().timingMode),
                                    GetParam().minimumFrameSeconds, &ms),
              S_OK);
    EXPECT_EQ(ms, GetParam().expectedMs);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ReadInterval,
    ::testing::Values(IntervalCase{"Mode0", 0, 0.0f, 1001},
                      IntervalCase{"Mode1WithoutMinimum", 1, 0.0f, 267},
                      IntervalCase{"Mode1WithMinimum500", 1, 500 * 0.001f, 501},
                      IntervalCase{"Mode1MinimumBelow256Characters", 1, 0.1f, 267}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortTiming, TheStopBitsCodeIsCountedNotTheNumberOfStopBits) {
    PortSettings p;
    p.BaudRate = 9000;
    p.ByteSize = 8;
    EXPECT_DOUBLE_EQ(CharacterTimeSeconds(p), 9.0 / 9000);  // 8N1: 9 bits
    // Code 2 adds two bits to the 9 counted with code 0, which itself adds none.
    p.StopBits = 2;
    EXPECT_DOUBLE_EQ(CharacterTimeSeconds(p), 11.0 / 9000);
    DWORD ms = 0;
    // Only modes 0 and 1 have a formula here; mode 2 must be refused rather than fall back to one
    // of them.
    p.PortTimingMode = 2;
    EXPECT_EQ(ReadIntervalTimeoutMs(p, 0, &ms), E_FAIL);
}

TEST(PortTiming, PauseBeforeAnExchange) {
    struct Case {
        DWORD baud;
        size_t length;
        DWORD ms;
    };
    // The pairs straddle the edges of the table. At 9600 and 19200 the pause grows by 5 ms between
    // lengths 9 and 10. Rates are not ordered: for length 9, 9600 gives 10 ms and 19200 gives 15,
    // but 9601 gives 20, so a rate next to a listed one must not borrow its row.
    for (const Case& c :
         {Case{9600, 9, 10}, Case{9600, 10, 15}, Case{4800, 18, 15}, Case{9601, 9, 20},
          Case{14400, 19, 20}, Case{19200, 9, 15}, Case{19200, 10, 20}, Case{115200, 14, 20}}) {
        EXPECT_EQ(ExchangePauseMs(c.baud, c.length), c.ms) << c.baud << " " << c.length;
    }
}

// The tests open the pseudo-terminal by its path as if it were a serial device, while the fixture
// holds the master end open so that the device exists for the whole test.
class PtyPort : public ::testing::Test {
  protected:
    void SetUp() override {
        master = CreatePseudoTerminalPair(&path);
        ASSERT_NE(master, INVALID_HANDLE_VALUE);
        // The sink captures this fixture, so TearDown has to remove it before the fixture and its
        // traces are destroyed.
        SetTraceSink([this](std::string_view t) { traces.emplace_back(t); });
    }
    void TearDown() override {
        SetTraceSink(nullptr);
        CloseHandle(master);
    }
    HANDLE master = INVALID_HANDLE_VALUE;
    std::string path;
    std::vector<std::string> traces;
};

TEST_F(PtyPort, OpenPortSetsTheFramingAndTheReadInterval) {
    PortSettings settings = EightEvenOne(0);
    settings.FileName = Utf8ToUtf16(path);
    settings.BaudRate = 19200;
    std::shared_ptr<SerialLine> line;
    ASSERT_EQ(OpenPort(settings, &line), S_OK);
    // The framing getters and write counters are on the concrete class, not on the line that
    // OpenPort hands out.
    auto* port = dynamic_cast<SerialPort*>(line.get());
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->GetBaudRate(), 19200u);
    EXPECT_EQ(port->GetByteSize(), 8);
    EXPECT_EQ(port->GetParity(), 2);
    EXPECT_EQ(port->GetStopBits(), 0);
    EXPECT_EQ(port->GetName(), settings.FileName);
    ASSERT_EQ(port->BeginTimeoutChange(), S_OK);
    // The interval cannot be read back, so the test sets the expected value and counts writes.
    // 10/19200 + 1 s is 1000.52 ms, cut to 1000; setting an equal value writes nothing, while any
    // other value would raise the count to 2.
    port->SetReadIntervalTimeout(1000);  // what OpenPort set: (10/19200 + 1) s
    ASSERT_EQ(port->EndTimeoutChange(), S_OK);
    EXPECT_EQ(port->TimeoutWrites(), 1);  // only OpenPort's own write
    SerialPortProperties properties;
    ASSERT_EQ(port->GetProperties(&properties), S_OK);
    // In Win32 this subtype is PST_RS232.
    EXPECT_EQ(properties.properties.dwProvSubType, 1u);
}

TEST_F(PtyPort, TimingMode1TakesTheServersMinimumFrameTimeout) {
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char dir[] = "/tmp/quorlin-port-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string store = std::string(dir) + "/registry.reg";
    // The dword is hexadecimal: 0x1f4 is 500 ms.
    std::ofstream(store) << "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE]\n"
                            "\"MinimumRTUFrameTimeout\"=dword:000001f4\n";
    setenv("QUORLIN_REGISTRY", store.c_str(), 1);
    // The timeout is a server-wide value that OpenPort picks up, so it has to be loaded before the
    // port is opened.
    host::ReadMinimumRTUFrameTimeout();
    PortSettings settings = EightEvenOne(1);
    settings.FileName = Utf8ToUtf16(path);
    std::shared_ptr<SerialLine> line;
    // The result is only checked after the cleanup: a failed ASSERT returns at once and would
    // leave the variable, the files and the 500 ms in place.
    const HRESULT opened = OpenPort(settings, &line);
    unsetenv("QUORLIN_REGISTRY");
    // Reading again without the variable keeps the 500 ms from reaching later tests in the same
    // process.
    host::ReadMinimumRTUFrameTimeout();
    unlink(store.c_str());
    rmdir(dir);
    ASSERT_EQ(opened, S_OK);
    auto* port = dynamic_cast<SerialPort*>(line.get());
    ASSERT_EQ(port->BeginTimeoutChange(), S_OK);
    port->SetReadIntervalTimeout(501);  // (10/9600 + max(0.5, 256 x 10/9600)) s
    ASSERT_EQ(port->EndTimeoutChange(), S_OK);
    EXPECT_EQ(port->TimeoutWrites(), 1);
}

TEST_F(PtyPort, SettingADcbFieldToItsValueDoesNotRewriteTheDcb) {
    SerialPort port;
    ASSERT_EQ(port.Open(Utf8ToUtf16(path)), S_OK);
    ASSERT_EQ(port.BeginStateChange(), S_OK);
    // The setters compare with the current value, so the change ends with nothing to write and the
    // count stays 0.
    port.SetBaudRate(port.GetBaudRate());
    port.SetByteSize(port.GetByteSize());
    ASSERT_EQ(port.EndStateChange(), S_OK);
    EXPECT_EQ(port.StateWrites(), 0);
    ASSERT_EQ(port.BeginStateChange(), S_OK);
    ASSERT_EQ(port.BeginStateChange(), S_OK);  // nested: written once, at the outer end
    port.SetBaudRate(4800);
    ASSERT_EQ(port.EndStateChange(), S_OK);
    EXPECT_EQ(port.StateWrites(), 0);
    ASSERT_EQ(port.EndStateChange(), S_OK);
    EXPECT_EQ(port.StateWrites(), 1);
    // Both levels are already closed, so an extra end is an error and not a silent no-op.
    EXPECT_EQ(port.EndStateChange(), E_UNEXPECTED);
}

TEST_F(PtyPort, ReadAndWriteGoThroughTheDevice) {
    SerialPort port;
    ASSERT_EQ(port.Open(Utf8ToUtf16(path)), S_OK);
    ASSERT_EQ(port.SetExchangeTimeouts(200, 200), S_OK);
    const BYTE hello[] = {1, 2, 3};
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(master, hello, 3, &written, nullptr));
    DWORD waiting = 0;
    // Bytes written to the master may take a moment to show up in the port's queue, so the count
    // is polled up to 100 times, 1 ms apart.
    for (int i = 0; i < 100 && waiting < 3; ++i) {
        ASSERT_EQ(port.InputQueueCount(&waiting), S_OK);
        if (waiting < 3) Sleep(1);
    }
    EXPECT_EQ(waiting, 3u);
    BYTE got[3] = {};
    DWORD read = 0;
    ASSERT_EQ(port.Read(got, 3, &read), S_OK);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(got[2], 3);
    ASSERT_EQ(port.Close(), S_OK);
    EXPECT_EQ(port.Read(got, 1, &read), E_FAIL);
    // The port keeps the error code of its failed read itself, available through its own
    // GetLastError.
    EXPECT_EQ(port.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(PtyPort, AMissingDeviceTracesOpenErrorWithTheCutNameAndThenWhy) {
    PortSettings settings = EightEvenOne(0);
    settings.FileName = u"/nonexistent/serial-device-0";  // 28 characters
    std::shared_ptr<SerialLine> line;
    EXPECT_EQ(OpenPort(settings, &line), E_FAIL);
    ASSERT_EQ(traces.size(), 2u);
    // The first trace keeps only the first 18 of the 28 characters; the second has the full name.
    EXPECT_EQ(traces[0], "/nonexistent/seria open error");
    // rfind from position 0 matches only at the start, so the text after the semicolon is left
    // open.
    EXPECT_EQ(traces[1].rfind("cannot open /nonexistent/serial-device-0: no such file or "
                              "directory (errno 2); ",
                              0),
              0u)
        << traces[1];
    // This time the device exists, so the failure comes from the timing mode alone, and the caller
    // must get no line from it.
    settings.FileName = Utf8ToUtf16(path);
    settings.PortTimingMode = 7;
    EXPECT_EQ(OpenPort(settings, &line), E_FAIL);
    EXPECT_EQ(line, nullptr);
}

TEST(PortRegistryRules, AFailedOpenIsNotKeptAndTheNextExchangeTriesAgain) {
    int opens = 0;
    bool fail = true;
    // The registry gets its opener from outside, which lets the test count the opens and make them
    // fail without a device.
    PortRegistry registry([&](const PortSettings&, std::shared_ptr<SerialLine>* line) {
        ++opens;
        if (fail) return E_FAIL;
        *line = std::make_shared<FakeSerialLine>();
        return S_OK;
    });
    auto port = std::make_shared<PortSettings>();
    std::shared_ptr<SerialLine> line;
    EXPECT_EQ(registry.GetPort(port, &line), E_FAIL);
    fail = false;
    ASSERT_EQ(registry.GetPort(port, &line), S_OK);
    std::shared_ptr<SerialLine> again;
    ASSERT_EQ(registry.GetPort(port, &again), S_OK);
    EXPECT_EQ(line, again);
    // One failed open and one good one; the third request was served from the kept line.
    EXPECT_EQ(opens, 2);
    registry.CloseAllPorts();
    EXPECT_TRUE(static_cast<FakeSerialLine&>(*line).IsClosed());
    ASSERT_EQ(registry.GetPort(port, &again), S_OK);
    // The test still holds the closed line, so its address cannot be reused and a different
    // pointer proves a new open.
    EXPECT_NE(line, again);
    EXPECT_EQ(registry.ClosePort(port), S_OK);
    EXPECT_EQ(registry.ClosePort(port), E_INVALIDARG);
}

TEST(PortRegistryRules, DeviceStatesAreMadeOnceAndRemovedByDevice) {
    // This opener fails every time, which shows that device states are made without opening a
    // port.
    PortRegistry registry([](const PortSettings&, std::shared_ptr<SerialLine>*) { return E_FAIL; });
    auto device = std::make_shared<DeviceSettings>();
    std::shared_ptr<DeviceState> a, b;
    ASSERT_EQ(registry.GetDeviceState(device, &a), S_OK);
    ASSERT_EQ(registry.GetDeviceState(device, &b), S_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(registry.RemoveDeviceState(device), S_OK);
    EXPECT_EQ(registry.RemoveDeviceState(device), E_INVALIDARG);
}

}  // namespace
