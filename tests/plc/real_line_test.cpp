// Lines through pseudo-terminals the server did not make: a device that vanishes and comes back
// under its name, and a socat pty pair with the simulator program on the far end.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/trace_log.h"
#include "platform/oleaut/variant.h"
#include "platform/win32/codepage.h"
#include "plc/COPCReadOperation.h"
#include "plc/PortRegistry.h"
#include "tests/plc/plc_test_doubles.h"
#include "tests/support/wait_until.h"
#include "tools/quorlin-plcsim/PlcSimulator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        char dir[] = "/tmp/quorlin-line-XXXXXX";
        if (::mkdtemp(dir)) m_path = dir;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

  private:
    fs::path m_path;
};

// A program of ours or a tool, ended (by its own pid) when the test ends.
class Process {
  public:
    explicit Process(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
    }
    ~Process() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    bool Started() const { return m_pid > 0; }

  private:
    pid_t m_pid = -1;
};

std::shared_ptr<DeviceSettings> DeviceOn(const std::string& path, DWORD baudRate) {
    auto port = std::make_shared<PortSettings>();
    port->FileName = Utf8ToUtf16(path);
    port->BaudRate = baudRate;
    port->OwnStationAddress = 1;
    auto device = std::make_shared<DeviceSettings>();
    device->Port = port;
    device->DeviceModel = 1;
    device->ReadTimeout = 500;
    device->FillLimitsAndFlags(nullptr);
    return device;
}

struct Reading {
    WORD quality;
    WORD value;
};

Reading Read(COPCReadOperation& op, const TestTag& tag) {
    PlcTagReading r;
    op.GetTagValue(&tag, &r);
    const Reading result{r.quality, r.value.vt == VT_UI2 ? r.value.uiVal : WORD{0}};
    VariantClear(&r.value);
    return result;
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class VanishedDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        SetTraceSink([this](std::string_view t) { traces.emplace_back(t); });
    }
    void TearDown() override { SetTraceSink(nullptr); }

    // A simulated PLC on a new pty whose slave the link names, as udev names an adapter.
    std::unique_ptr<plcsim::Simulator> PlugIn(WORD value) {
        plcsim::Options options;
        options.baudRate = 19200;
        auto sim = std::make_unique<plcsim::Simulator>(options);
        std::string path, error;
        EXPECT_TRUE(sim->OpenPseudoTerminal(&path, &error)) << error;
        sim->Memory().Set(1, 7, value);
        sim->Start();
        fs::create_symlink(path, link);
        return sim;
    }

    TempDir dir;
    const fs::path link = dir.Path() / "ttyUSB0";
    std::vector<std::string> traces;
};

// Unplugged: the far side of the pty goes and the link with it. The tags read bad, the dead
// line is let go, and once a device is back under the name the reads recover, no restart.
TEST_F(VanishedDevice, ItsTagsGoBadAndTheLineReopensWhenTheDeviceIsBack) {
    auto plc = PlugIn(11);
    auto device = DeviceOn(link.string(), 19200);
    auto registry = std::make_shared<PortRegistry>();
    TestTag tag(device, 1, 7);
    COPCReadOperation op(registry, nullptr);
    op.AddTag(&tag);
    ASSERT_EQ(op.Execute(), S_OK);
    EXPECT_EQ(Read(op, tag).quality, kQualityGood);
    EXPECT_EQ(Read(op, tag).value, 11);

    plc.reset();
    fs::remove(link);
    ASSERT_EQ(op.Execute(), S_OK);
    EXPECT_NE(Read(op, tag).quality & kQualityGood, kQualityGood);
    EXPECT_TRUE(Contains(traces, link.string() + " is gone ("));
    ASSERT_EQ(op.Execute(), S_OK);  // still unplugged: the open fails and says why
    EXPECT_NE(Read(op, tag).quality & kQualityGood, kQualityGood);
    EXPECT_TRUE(Contains(traces, "cannot open " + link.string() + ": no such file or directory"));

    plc = PlugIn(22);
    ASSERT_EQ(op.Execute(), S_OK);
    EXPECT_EQ(Read(op, tag).quality, kQualityGood);
    EXPECT_EQ(Read(op, tag).value, 22);
}

bool HaveSocat() {
    return std::system("command -v socat >/dev/null 2>&1") == 0;
}

// socat's ptys open with the defaults Linux gives a tty (echo, line editing, XON/XOFF), and
// quorlin-plcsim --device opens its end as any serial device. Words whose bytes are XON, XOFF,
// CR, NL, the erase and kill characters and EOF must arrive intact.
TEST(SocatLine, TheSimulatorProgramOnOneEndAnswersTheReadPathOnTheOther) {
    if (!HaveSocat()) {
        GTEST_SKIP() << "socat is not installed (scripts/install-deps installs it): the line "
                        "through a foreign pty pair is not tested";
    }
    TempDir dir;
    const std::string plcEnd = (dir.Path() / "plc").string();
    const std::string serverEnd = (dir.Path() / "server").string();
    Process socat({"socat", "pty,link=" + plcEnd, "pty,link=" + serverEnd});
    ASSERT_TRUE(socat.Started());
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(plcEnd) && fs::exists(serverEnd); }));
    const std::vector<WORD> words = {0x1311, 0x0A0D, 0x157F, 0x0416};
    std::vector<std::string> args = {QUORLIN_PLCSIM_PATH, "--device", plcEnd, "--baud", "19200"};
    for (size_t i = 0; i < words.size(); ++i) {
        args.push_back("--set");
        args.push_back("1:" + std::to_string(7 + i) + "=" + std::to_string(words[i]));
    }
    Process plcsim(args);
    ASSERT_TRUE(plcsim.Started());

    auto device = DeviceOn(serverEnd, 19200);
    auto registry = std::make_shared<PortRegistry>();
    std::vector<std::unique_ptr<TestTag>> tags;
    COPCReadOperation op(registry, nullptr);
    for (size_t i = 0; i < words.size(); ++i) {
        tags.push_back(std::make_unique<TestTag>(device, 1, static_cast<DWORD>(7 + i)));
        op.AddTag(tags.back().get());
    }
    // The simulator program may still be opening its end: the first reads may find no poll.
    ASSERT_TRUE(WaitUntil([&] {
        op.Execute();
        return Read(op, *tags[0]).quality == kQualityGood;
    }));
    for (size_t i = 0; i < words.size(); ++i) {
        const Reading r = Read(op, *tags[i]);
        EXPECT_EQ(r.quality, kQualityGood) << "word " << i;
        EXPECT_EQ(r.value, words[i]) << "word " << i;
    }
}

}  // namespace
