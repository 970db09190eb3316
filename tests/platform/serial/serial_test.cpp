// The Win32 serial calls on pseudo-terminals: time-outs, queue counts, purge, framing, names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/trace_log.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/comm_names.h"
#include "platform/serial/pseudo_terminal.h"
#include "platform/serial/serial.h"
#include "platform/serial/serial_errors.h"
#include "platform/serial/serial_ports.h"
#include "platform/win32/codepage.h"
#include "platform/win32/last_error.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 79.9 ms gives 79. The lower bounds in the time-out tests
// therefore sit 5 ms under the time-out they check, such as 75 for 80. The steady clock keeps a
// change of the system time out of the result.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A connected pseudo-terminal pair. The tests drive slave through the serial calls under test,
// while master plays the peer at the other end of the line. SetUp has to create the pair first,
// because that call supplies the path which Open then uses; a test may open the same path again.
class PtyPair : public ::testing::Test {
  protected:
    void SetUp() override {
        master = CreatePseudoTerminalPair(&path);
        ASSERT_NE(master, INVALID_HANDLE_VALUE);
        slave = Open(path);
        ASSERT_NE(slave, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void TearDown() override {
        // INVALID_HANDLE_VALUE marks an end that was not opened or that a test has already closed,
        // so it is not closed here.
        if (slave != INVALID_HANDLE_VALUE) CloseHandle(slave);
        if (master != INVALID_HANDLE_VALUE) CloseHandle(master);
    }
    static HANDLE Open(const std::string& name) {
        const std::u16string wide = Utf8ToUtf16(name);
        return CreateSerialFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    }
    void Send(const std::vector<BYTE>& bytes) {
        DWORD written = 0;
        ASSERT_TRUE(
            WriteFile(master, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ASSERT_EQ(written, bytes.size());
        // Wait until the slave sees them (the pty moves them on asynchronously).
        COMSTAT status{};
        // Waits up to 200 rounds of 500 microseconds, about 0.1 s. cbInQue counts the whole queue,
        // so the wait is exact only if the queue was empty before the call; bytes left from
        // earlier would end it too soon.
        for (int i = 0; i < 200 && status.cbInQue < bytes.size(); ++i) {
            ClearCommError(slave, nullptr, &status);
            if (status.cbInQue < bytes.size()) usleep(500);
        }
    }
    // The fields are, in order, the read interval, the read multiplier per byte, the read
    // constant, the write multiplier and the write constant, in milliseconds.
    void SetTimeouts(COMMTIMEOUTS t) { ASSERT_TRUE(SetCommTimeouts(slave, &t)); }

    HANDLE master = INVALID_HANDLE_VALUE;
    HANDLE slave = INVALID_HANDLE_VALUE;
    std::string path;
};

TEST_F(PtyPair, TheInputQueueCountComesFromTheDevice) {
    Send({1, 2, 3, 4, 5});
    COMSTAT status{};
    // Starts at a value other than 0, so the check below proves that the call filled it in.
    DWORD errors = 99;
    ASSERT_TRUE(ClearCommError(slave, &errors, &status));
    EXPECT_EQ(status.cbInQue, 5u);
    EXPECT_EQ(errors, 0u);
    ASSERT_TRUE(PurgeComm(slave, PURGE_RXCLEAR));
    ASSERT_TRUE(ClearCommError(slave, &errors, &status));
    EXPECT_EQ(status.cbInQue, 0u);
    // 0x100 lies outside the four PURGE_ flags (1, 2, 4 and 8), and an unknown flag has to fail
    // the call.
    EXPECT_FALSE(PurgeComm(slave, 0x100));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(PtyPair, AReadWithOnlyATotalTimeoutReturnsWhatCameWhenItEnds) {
    // The total is multiplier * bytes asked for + constant, here 0 * 4 + 80 = 80 ms. An interval
    // of 0 means that gaps between bytes do not end the read.
    SetTimeouts({0, 0, 80, 0, 0});
    Send({7});
    BYTE buffer[4] = {};
    DWORD read = 0;
    const auto start = Clock::now();
    // A time-out is not an error: the call succeeds, and the count of 1 out of 4 tells that the
    // read fell short.
    ASSERT_TRUE(ReadFile(slave, buffer, 4, &read, nullptr));
    EXPECT_EQ(read, 1u);
    EXPECT_GE(MsSince(start), 75);
    EXPECT_LT(MsSince(start), 1000);
}

TEST_F(PtyPair, AReadReturnsAsSoonAsAllBytesCame) {
    SetTimeouts({0, 0, 5000, 0, 0});
    Send({1, 2, 3});
    BYTE buffer[3] = {};
    DWORD read = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(ReadFile(slave, buffer, 3, &read, nullptr));
    EXPECT_EQ(read, 3u);
    // Far below the 5000 ms total, so it was the third byte that ended the read and not the
    // time-out.
    EXPECT_LT(MsSince(start), 1000);
}

TEST_F(PtyPair, TheIntervalTimeoutEndsAReadAfterTheFirstByte) {
    // Both bytes are queued before the read starts, so what ends it is 40 ms without a further
    // byte. The 5000 ms total is there as the slower alternative: finishing under 2000 shows that
    // the interval won.
    SetTimeouts({40, 0, 5000, 0, 0});
    Send({1, 2});
    BYTE buffer[8] = {};
    DWORD read = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(ReadFile(slave, buffer, 8, &read, nullptr));
    EXPECT_EQ(read, 2u);
    EXPECT_GE(MsSince(start), 35);
    EXPECT_LT(MsSince(start), 2000);
}

TEST_F(PtyPair, MaxdwordIntervalReturnsAtOnceAndTheFirstByteFormWaitsForOne) {
    // An interval of MAXDWORD with both read totals at 0 means: return at once with whatever is
    // queued, even nothing. read starts at 5 so that the 0 must come from the call.
    SetTimeouts({MAXDWORD, 0, 0, 0, 0});
    BYTE buffer[8] = {};
    DWORD read = 5;
    const auto start = Clock::now();
    ASSERT_TRUE(ReadFile(slave, buffer, 8, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_LT(MsSince(start), 50);
    // With the multiplier at MAXDWORD as well, the read waits up to the constant, 60 ms, for a
    // first byte and then returns what is there. The empty queue makes it run the full time; after
    // Send both bytes are returned together.
    SetTimeouts({MAXDWORD, MAXDWORD, 60, 0, 0});
    ASSERT_TRUE(ReadFile(slave, buffer, 8, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_GE(MsSince(start), 55);
    Send({9, 8});
    ASSERT_TRUE(ReadFile(slave, buffer, 8, &read, nullptr));
    EXPECT_EQ(read, 2u);
}

TEST_F(PtyPair, APeerThatWentAwayFailsTheRead) {
    CloseHandle(master);
    // Keeps TearDown from closing the same handle a second time.
    master = INVALID_HANDLE_VALUE;
    // A plain time-out would succeed with 0 bytes after 2000 ms. Failing in under 1000 shows that
    // the hang-up itself ended the read.
    SetTimeouts({0, 0, 2000, 0, 0});
    BYTE buffer[1];
    DWORD read = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(ReadFile(slave, buffer, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
    EXPECT_LT(MsSince(start), 1000);
    // The queue count, which a slave checks while it waits for its poll, says so as well.
    COMSTAT status{};
    EXPECT_FALSE(ClearCommError(slave, nullptr, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
}

// A tty that refuses RS-485 mode (a pty, taken here for a real device) fails the DCB and the
// trace tells why.
TEST_F(PtyPair, RtsTogglingThatTheDeviceRefusesFailsAndIsTraced) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Built by hand, because the slave opened by the fixture accepts RTS_CONTROL_TOGGLE, as the
    // next test shows, and would not reach the refusal.
    HANDLE real = MakeHandle(new SerialDevice(fd, path, false));
    std::vector<std::string> traces;
    // Copies the text into a string, since a string_view does not own what it points to. The sink
    // refers to the local vector, so it has to be removed before that vector goes away.
    SetTraceSink([&](std::string_view t) { traces.emplace_back(t); });
    DCB dcb{};
    ASSERT_TRUE(GetCommState(real, &dcb));
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;  // a pty has no DTR line to set
    EXPECT_FALSE(SetCommState(real, &dcb));
    SetTraceSink(nullptr);
    CloseHandle(real);
    ASSERT_EQ(traces.size(), 1u);
    // RTS_CONTROL_TOGGLE has the value 3, which is the number shown in the trace.
    EXPECT_NE(traces[0].find(path + " refuses RS-485 RTS toggling (RtsControl 3): "),
              std::string::npos)
        << traces[0];
    EXPECT_NE(traces[0].find("(errno "), std::string::npos) << traces[0];
}

TEST_F(PtyPair, ThePtyKeepsTheRequestedFramingAndSaysSoOnce) {
    std::vector<std::string> traces;
    SetTraceSink([&](std::string_view t) { traces.emplace_back(t); });
    DCB dcb{};
    ASSERT_TRUE(GetCommState(slave, &dcb));
    dcb.BaudRate = 19200;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    ASSERT_TRUE(SetCommState(slave, &dcb));
    // The same settings a second time must succeed as well, but without a second trace; the count
    // of 1 below checks that.
    ASSERT_TRUE(SetCommState(slave, &dcb));
    DCB back{};
    // back starts zeroed, so the length of 28 and the framing have to be filled in by the call.
    ASSERT_TRUE(GetCommState(slave, &back));
    EXPECT_EQ(back.DCBlength, 28u);
    EXPECT_EQ(back.BaudRate, 19200u);
    EXPECT_EQ(back.ByteSize, 7);
    EXPECT_EQ(back.Parity, EVENPARITY);
    EXPECT_EQ(back.StopBits, TWOSTOPBITS);
    SetTraceSink(nullptr);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find("pseudo-terminal ignores"), std::string::npos) << traces[0];
}

// A pty left at the kernel's defaults (canonical, echo, IXON, CR/NL translation), as a real
// tty is when first opened; its master is a bare descriptor standing for the bus master.
class DefaultPty : public ::testing::Test {
  protected:
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(master, 0);
        // grantpt and unlockpt have to come before the other end is opened: a locked pty refuses
        // the open.
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        char name[128];
        ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
        const std::u16string wide = Utf8ToUtf16(name);
        line = CreateSerialFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(line, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void TearDown() override {
        if (line != INVALID_HANDLE_VALUE) CloseHandle(line);
        if (master >= 0) ::close(master);
    }
    // What the master has received once `expected` bytes came or waitMs passed without more.
    std::vector<BYTE> MasterReceives(size_t expected, int waitMs) {
        std::vector<BYTE> bytes;
        pollfd p{master, POLLIN, 0};
        // waitMs applies to each wait anew, not to the whole call. With (1, 0) it does not wait
        // and returns just what has already arrived. A read takes up to 64 bytes, so the result
        // can be longer than expected, which lets surplus bytes show up in a comparison.
        while (bytes.size() < expected && ::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
            BYTE chunk[64];
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }

    int master = -1;
    HANDLE line = INVALID_HANDLE_VALUE;
};

// Bytes a default tty would swallow, translate or act on: XON, XOFF, CR, NL, erase, kill, EOF,
// interrupt, as they occur in values, BCCs and station addresses.
const std::vector<BYTE> kControlBytes = {0x10, 0x02, 0x11, 0x13, 0x0D, 0x7F,
                                         0x15, 0x04, 0x03, 0x0A, 0x13, 0x11};

TEST_F(DefaultPty, TheLineIsRawWhetherOrNotThePortSettingsAreApplied) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(line, &dcb));
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    // Limits reads and writes to 1000 ms, so a swallowed byte gives a failed check and not a hang.
    COMMTIMEOUTS timeouts{0, 0, 1000, 0, 1000};
    ASSERT_TRUE(SetCommTimeouts(line, &timeouts));
    // The first pass uses the line as CreateSerialFileW left it, the second after SetCommState, so
    // neither step may depend on the other to make the line raw.
    for (const bool applySettings : {false, true}) {
        SCOPED_TRACE(applySettings ? "after SetCommState" : "as opened");
        if (applySettings) {
            dcb.BaudRate = 19200;
            ASSERT_TRUE(SetCommState(line, &dcb));
        }
        ASSERT_EQ(::write(master, kControlBytes.data(), kControlBytes.size()),
                  static_cast<ssize_t>(kControlBytes.size()));
        std::vector<BYTE> answer(kControlBytes.size());
        DWORD read = 0;
        ASSERT_TRUE(
            ReadFile(line, answer.data(), static_cast<DWORD>(answer.size()), &read, nullptr));
        // Cuts the buffer to what came, so that lost bytes make the vectors differ. XON/XOFF
        // handling alone would take out 4 of the 12 bytes (0x11 and 0x13, twice each).
        answer.resize(read);
        EXPECT_EQ(answer, kControlBytes);
        // Has to come before the line writes anything: afterwards the master would hold the line's
        // own output, and an echo could not be told from it.
        EXPECT_TRUE(MasterReceives(1, 0).empty()) << "the line echoed what it received";
        // A default tty turns NL into CR NL on the way out; a raw one sends bytes unchanged.
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(line, kControlBytes.data(), static_cast<DWORD>(kControlBytes.size()),
                              &written, nullptr));
        EXPECT_EQ(written, kControlBytes.size());
        // With NL translated, 0x0A would arrive as 0x0D 0x0A, 13 bytes in place of 12.
        EXPECT_EQ(MasterReceives(kControlBytes.size(), 1000), kControlBytes);
    }
}

TEST_F(PtyPair, AnImpossibleDcbIsRefused) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(slave, &dcb));
    // The unary plus turns the lambdas into plain function pointers, which gives the list one
    // element type. Data bits end at 8 and parity values at 4 (SPACEPARITY), so 9 and 5 are just
    // out of range; 12345 is not a standard line speed.
    for (auto change : {+[](DCB& d) { d.ByteSize = 9; }, +[](DCB& d) { d.Parity = 5; },
                        +[](DCB& d) { d.StopBits = ONE5STOPBITS; },  // only with 5 data bits
                        +[](DCB& d) { d.BaudRate = 12345; }}) {
        // A fresh copy per change, so a refusal can be traced to one bad field.
        DCB bad = dcb;
        change(bad);
        EXPECT_FALSE(SetCommState(slave, &bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST_F(PtyPair, ASecondExclusiveOpenIsASharingViolation) {
    // The slave from SetUp is still open with a share mode of 0, so opening the same path again
    // has to fail.
    EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST_F(PtyPair, PropertiesDescribeAnRs232Device) {
    COMMPROP p{};
    ASSERT_TRUE(GetCommProperties(slave, &p));
    EXPECT_EQ(p.wPacketLength, sizeof(COMMPROP));
    EXPECT_EQ(p.dwProvSubType, PST_RS232);
    EXPECT_TRUE(p.dwSettableBaud & BAUD_19200);
    EXPECT_TRUE(p.wSettableData & DATABITS_7);
}

TEST(SerialOpen, WhatIsNotASerialDeviceIsRefused) {
    EXPECT_EQ(
        CreateSerialFileW(u"/nonexistent/tty", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The error and the errno describe the latest failed open, so they are read here, before the
    // next one replaces them.
    EXPECT_EQ(SerialOpenFailureText(u"/nonexistent/tty", GetLastError(), LastSerialErrno()),
              "cannot open /nonexistent/tty: no such file or directory (errno 2); no such device: "
              "is the adapter plugged in? quorlin-probe --list-ports shows the serial devices "
              "present");
    EXPECT_EQ(CreateSerialFileW(u"/dev/null", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_EQ(SerialOpenFailureText(u"/dev/null", GetLastError(), LastSerialErrno()),
              "cannot open /dev/null: not a serial device (errno 25); the name is not that of a "
              "serial device");
    // Same path as above with another disposition: the error changes from ERROR_INVALID_FUNCTION
    // to ERROR_INVALID_PARAMETER, so the disposition is refused ahead of the check of the device.
    EXPECT_EQ(CreateSerialFileW(u"/dev/null", GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DCB dcb{};
    EXPECT_FALSE(GetCommState(INVALID_HANDLE_VALUE, &dcb));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Provides a registry store that maps a single name, COM3:, to a device, so the tests can compare
// a mapped port with unmapped ones.
class PortNames : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/quorlin-serial-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_store = m_dir + "/registry.reg";
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the variable points to it.
        std::ofstream(m_store) << "Windows Registry Editor Version 5.00\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin "
                                  "AE\\SerialPorts]\n\"COM3:\"=\"/dev/ttyUSB7\"\n";
        setenv("QUORLIN_REGISTRY", m_store.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QUORLIN_REGISTRY");
        unlink(m_store.c_str());
        // rmdir removes only an empty directory, hence the unlink before it.
        rmdir(m_dir.c_str());
    }
    std::string m_dir, m_store;
};

TEST_F(PortNames, ComNamesMapThroughTheRegistryElseToTtyS) {
    EXPECT_EQ(SerialDevicePath(u"COM3:"), "/dev/ttyUSB7");
    // The stored name is COM3: in capitals with a colon; lookup ignores case and a missing colon.
    EXPECT_EQ(SerialDevicePath(u"com3"), "/dev/ttyUSB7");
    EXPECT_EQ(SerialDevicePath(u"COM1:"), "/dev/ttyS0");
    // Without an entry, COMn becomes ttyS(n - 1), since ttyS counts from 0: COM12 gives ttyS11.
    EXPECT_EQ(SerialDevicePath(u"COM12:"), "/dev/ttyS11");
    EXPECT_EQ(SerialDevicePath(u"/dev/pts/4:"), "/dev/pts/4");
    EXPECT_EQ(SerialDevicePath(u"/dev/pts/4"), "/dev/pts/4");
    // COM0 has no n - 1 and COMX no number, so they come back as given, less the colon; a lone
    // colon leaves an empty path.
    EXPECT_EQ(SerialDevicePath(u"COM0:"), "COM0");
    EXPECT_EQ(SerialDevicePath(u"COMX:"), "COMX");
    EXPECT_EQ(SerialDevicePath(u":"), "");
}

// Permission is what a new user meets first: the text names the errno and the group to join.
// (Tests run as root, whom no device refuses, so the errno is given.)
TEST(SerialErrors, PermissionDeniedNamesTheDialoutGroup) {
    EXPECT_EQ(SerialOpenFailureText(u"/dev/ttyUSB9", ERROR_ACCESS_DENIED, EACCES),
              "cannot open /dev/ttyUSB9: permission denied (errno 13); the device belongs to group "
              "dialout: add the server's user to it (sudo usermod -aG dialout USER) and log in "
              "again");
    // With an errno of 0 the text comes from the Win32 error code, and a code without a text of
    // its own falls back to showing its number, as 87 does below.
    EXPECT_EQ(SerialErrorText(ERROR_IO_DEVICE, 0), "the device hung up");
    EXPECT_EQ(SerialErrorText(ERROR_SHARING_VIOLATION, 0), "the device is in use");
    EXPECT_EQ(SerialErrorText(ERROR_INVALID_PARAMETER, 0), "an argument is not valid (error 87)");
}

TEST_F(PortNames, AComNameShowsTheDeviceItMapsTo) {
    // The first 66 characters end right after "(errno", which leaves the number and the advice out
    // of the comparison.
    EXPECT_EQ(SerialOpenFailureText(u"COM3:", ERROR_FILE_NOT_FOUND, ENOENT).substr(0, 66),
              "cannot open COM3: (/dev/ttyUSB7): no such file or directory (errno");
}

// A /dev of adapters behind pty links: the name patterns, the by-id names of each device.
TEST(SerialPortList, FindsAdaptersWithTheirByIdNames) {
    namespace fs = std::filesystem;
    char dir[] = "/tmp/quorlin-dev-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path dev = dir;
    std::string usb, acm;
    HANDLE first = CreatePseudoTerminalPair(&usb);
    HANDLE second = CreatePseudoTerminalPair(&acm);
    fs::create_symlink(usb, dev / "ttyUSB0");
    fs::create_symlink(acm, dev / "ttyACM0");
    // Leads to the same terminal as ttyACM0 but must not be listed: the name decides, not the
    // device behind it.
    fs::create_symlink(acm, dev / "console");
    fs::create_directories(dev / "serial" / "by-id");
    // A relative link is resolved from its own directory, so ../../ leads from serial/by-id back
    // to dev.
    fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-FTDI_FT232R_A10K-port0");
    const std::vector<SerialPortEntry> ports = ListSerialPorts(dev.string());
    CloseHandle(first);
    CloseHandle(second);
    // Cleaned up before the checks, as a failed ASSERT leaves the test at once. The checks compare
    // stored strings and no longer need the files.
    fs::remove_all(dev);
    ASSERT_EQ(ports.size(), 2u);
    // ttyACM0 comes first although ttyUSB0 was created first, so the list must not follow the
    // order of creation.
    EXPECT_EQ(ports[0].path, (dev / "ttyACM0").string());
    EXPECT_TRUE(ports[0].byId.empty());
    EXPECT_EQ(ports[1].path, (dev / "ttyUSB0").string());
    EXPECT_EQ(ports[1].byId,
              std::vector<std::string>{(dev / "serial/by-id/usb-FTDI_FT232R_A10K-port0").string()});
    EXPECT_EQ(ports[1].problem, "");
}

}  // namespace
