// quorlin-probe against quorlin-plcsim over a pseudo-terminal: every kind, every fault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads from fd until the predicate holds on what came, EOF, or the deadline.
std::string ReadUntil(int fd, Clock::time_point deadline, bool (*done)(const std::string&)) {
    std::string text;
    char buffer[512];
    // The predicate is tried before the first read too, so one that accepts an empty string
    // returns without reading.
    while (!done(text)) {
        // The time left is worked out anew for each poll, so the deadline bounds the whole call
        // however many small pieces arrive. The cast cuts to whole milliseconds, so less than 1 ms
        // left counts as none.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // Zero is a time-out and a negative value an error. Both end the loop with the text that
        // came so far, so a caller cannot tell them from EOF by the result.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// A child process with its stdout and stderr on pipes.
struct Child {
    // -1 stands for no running child; Wait sets it again once the child is reaped.
    pid_t pid = -1;
    int out = -1;
    int err = -1;

    static Child Start(const std::vector<std::string>& args) {
        int out[2], err[2];
        // O_CLOEXEC keeps these descriptors out of the started program and of children started
        // later, such as a probe running beside the simulator. The dup2 copies on 1 and 2 do not
        // carry the flag, so they survive the exec.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        Child c;
        c.pid = ::fork();
        if (c.pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // execv wants a null-terminated array of non-const pointers. They point into args,
            // which stays alive until the exec replaces the process. If the exec fails, the child
            // leaves with 127, which then shows up as the exit status in Wait.
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The parent's write ends had to be closed first: while one stays open the pipe gives no
        // EOF, and a read to the end would last until its deadline.
        c.out = out[0];
        c.err = err[0];
        return c;
    }

    // Waits for the exit within the deadline; kills the child when it is late.
    int Wait(Clock::time_point deadline) {
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child still runs, so this loop looks every 2 ms
        // and leaves as soon as the child is reaped.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                // This failure is not fatal: the test goes on, normally with status -1, because a
                // child ended by SIGKILL has not exited by itself.
                ADD_FAILURE() << "child " << pid << " did not end in time";
                break;
            }
            ::usleep(2000);
        }
        // The system may reuse the number of a reaped process, so it is forgotten here and
        // ~Simulator cannot signal a stranger.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Can be called twice: closed descriptors become -1 and are skipped the next time.
    void Close() {
        if (out >= 0) ::close(out);
        if (err >= 0) ::close(err);
        out = err = -1;
    }
};

// What one probe run left behind: the exit code, or -1 when it did not exit normally, and the text
// of both streams.
struct Result {
    int status;
    std::string out;
    std::string err;
};

Result RunProbe(std::vector<std::string> args) {
    args.insert(args.begin(), QUORLIN_PROBE_PATH);
    Child probe = Child::Start(args);
    // One deadline covers both reads and the wait, so a hanging probe costs a test about 20 s in
    // all, not 20 s per step.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // A predicate that never holds makes ReadUntil go on to EOF, which comes when the probe closes
    // the stream, at the latest by exiting.
    auto never = [](const std::string&) { return false; };
    Result r;
    r.out = ReadUntil(probe.out, deadline, never);
    r.err = ReadUntil(probe.err, deadline, never);
    r.status = probe.Wait(deadline);
    probe.Close();
    return r;
}

// The simulator for one test: started with its arguments, stopped by its pid.
class Simulator {
  public:
    // Returns once the simulator has printed a whole line, the device path that tests hand to the
    // probe. Waiting for the newline avoids taking half a path when the output arrives in pieces.
    explicit Simulator(std::vector<std::string> args) {
        args.insert(args.begin(), QUORLIN_PLCSIM_PATH);
        m_child = Child::Start(args);
        const std::string first =
            ReadUntil(m_child.out, Clock::now() + std::chrono::seconds(10),
                      [](const std::string& t) { return t.find('\n') != std::string::npos; });
        // Without a newline, find gives npos and the whole text is taken; it is empty if nothing
        // came within 10 s, which some tests check before they go on.
        m_path = first.substr(0, first.find('\n'));
    }
    // SIGTERM lets the simulator end in its own way; if it takes more than 10 s, Wait kills it and
    // fails the test.
    ~Simulator() {
        if (m_child.pid > 0) {
            ::kill(m_child.pid, SIGTERM);
            m_child.Wait(Clock::now() + std::chrono::seconds(10));
        }
        m_child.Close();
    }
    const std::string& Path() const { return m_path; }

  private:
    Child m_child;
    std::string m_path;
};

// Every kind's object at index 7 gets its own value; kind 0 bits 16 to 23 hold 0xA5.
std::vector<std::string> Presets() {
    std::vector<std::string> args = {"--baud", "19200"};
    for (int kind = 1; kind <= 17; ++kind) {
        // True for kinds 5, 8, 11, 14 and 17. Kind 2 also leaves remainder 2 but holds a number,
        // hence the second condition.
        const bool bit = kind % 3 == 2 && kind > 2;
        // Kind 9 gets 1009 and kind 10 gets 1010, so an answer taken from the wrong numeric kind
        // shows in the value. Bit kinds can only hold 0 or 1 and get 1.
        const int value = bit ? 1 : 1000 + kind;
        args.push_back("--set");
        args.push_back(std::to_string(kind) + ":7=" + std::to_string(value));
    }
    // Counted from bit 16 as the lowest, these are bits 0, 2, 5 and 7: 1 + 4 + 32 + 128 = 165 =
    // 0xA5.
    for (int bit : {16, 18, 21, 23}) {
        args.push_back("--set");
        args.push_back("0:" + std::to_string(bit) + "=1");
    }
    return args;
}

TEST(ProbeAgainstSimulator, ReadsEveryKind) {
    Simulator sim(Presets());
    ASSERT_FALSE(sim.Path().empty());
    for (int kind = 1; kind <= 17; ++kind) {
        const Result r =
            RunProbe({"--baud", "19200", sim.Path(), "read", std::to_string(kind), "7"});
        // Repeats the rule in Presets; the two must change together, or the expected values no
        // longer match what was set.
        const bool bit = kind % 3 == 2 && kind > 2;
        EXPECT_EQ(r.status, 0) << "kind " << kind << ": " << r.err;
        EXPECT_EQ(r.out, "7 " + std::to_string(bit ? 1 : 1000 + kind) + "\n") << "kind " << kind;
    }
    const Result bits = RunProbe({"--baud", "19200", sim.Path(), "read", "0", "16", "8"});
    EXPECT_EQ(bits.status, 0) << bits.err;
    // The pattern is not the same in both directions of the nibbles, and the zeros are printed
    // too, so a shifted or shortened answer fails.
    EXPECT_EQ(bits.out, "16 1\n17 0\n18 1\n19 0\n20 0\n21 1\n22 0\n23 1\n");
}

TEST(ProbeAgainstSimulator, ReadsWordsAcrossSeveralBlocks) {
    // Index and value may both be hexadecimal: 0x10 is index 16 and 0x1234 is 4660. The blocks
    // start at 0, 15 and 30, so the two words lie in the second and the last.
    Simulator sim({"--baud", "19200", "--set", "1:0x10=0x1234", "--set", "1:40=65535"});
    // Frame mode 0 caps a block at 15 words: 41 words take three exchanges.
    const Result r = RunProbe({"--baud", "19200", sim.Path(), "read", "1", "0", "41"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The newline on both sides makes this match a whole line, so "116 4660" would not do. It
    // works because index 0 is printed first and 16 is not.
    EXPECT_NE(r.out.find("\n16 4660\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n40 65535\n"), std::string::npos);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 41);
    // Numbers are decimal unless they start with 0x: a leading 0 is not octal.
    EXPECT_EQ(RunProbe({"--baud", "19200", sim.Path(), "read", "1", "016"}).out, "16 4660\n");
}

TEST(ProbeAgainstSimulator, WritesEveryWritableKindAndReadsItBack) {
    Simulator sim({"--baud", "19200"});
    struct Case {
        const char* kind;
        std::vector<std::string> values;
    };
    // Kinds 0 and 1 get several values in one command, the others one. Each kind is written from
    // index 30 on.
    for (const Case& c :
         {Case{"0", {"1", "0", "1"}}, Case{"1", {"0x1234", "2", "65535"}}, Case{"3", {"300"}},
          Case{"6", {"600"}}, Case{"9", {"900"}}, Case{"12", {"1200"}}, Case{"15", {"1500"}}}) {
        std::vector<std::string> args = {"--baud", "19200", sim.Path(), "write", c.kind, "30"};
        args.insert(args.end(), c.values.begin(), c.values.end());
        const Result w = RunProbe(args);
        EXPECT_EQ(w.status, 0) << "kind " << c.kind << ": " << w.err;
        // A second probe process reads the values back, so they must have reached the simulator
        // and cannot come from the writer's memory.
        const Result r = RunProbe(
            {"--baud", "19200", sim.Path(), "read", c.kind, "30", std::to_string(c.values.size())});
        std::string expected;
        for (size_t i = 0; i < c.values.size(); ++i) {
            // Base 0 lets stoul take 0x1234 as well as decimals, giving "30 4660" as the first
            // line for kind 1. It would also take a leading 0 as octal, unlike the probe, so the
            // values above must not start with one.
            expected += std::to_string(30 + i) + " " +
                        std::to_string(std::stoul(c.values[i], nullptr, 0)) + "\n";
        }
        EXPECT_EQ(r.out, expected) << "kind " << c.kind << ": " << r.err;
    }
}

struct FaultCase {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> simArgs;
    std::vector<std::string> probeArgs;  // after DEVICE
    // A part of the expected error text, looked for in stderr.
    const char* message;
};

// GoogleTest finds this by the argument's type and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeUnderFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ProbeUnderFault, FailsCleanlyWithAClearMessage) {
    std::vector<std::string> simArgs = {"--baud", "19200"};
    simArgs.insert(simArgs.end(), GetParam().simArgs.begin(), GetParam().simArgs.end());
    Simulator sim(simArgs);
    // The short time-out keeps the failing exchanges brief. Options go before the device path, the
    // command after it.
    std::vector<std::string> args = {"--baud", "19200", "--timeout", "300", sim.Path()};
    args.insert(args.end(), GetParam().probeArgs.begin(), GetParam().probeArgs.end());
    // Taken after the simulator is up, so its start does not count towards the limit below.
    const auto start = Clock::now();
    const Result r = RunProbe(args);
    // 1 means the exchange or the device failed; wrong arguments end with 2, as
    // BadArgumentsAreNamed checks.
    EXPECT_EQ(r.status, 1) << r.err;
    // A failed read prints no values at all, so a script cannot take a partial result for a whole
    // one.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // Bounded by the poll and answer waits (about 1 s each) and the time-outs.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

// Each case pairs a simulator fault with the message it must lead to. NeverPollOurStation sets no
// fault: the simulator is given stations 2 and 3 while the probe keeps its default.
// FaultOnOneObjectOnly reads indexes 10 to 24, so the bad object at 20 lies inside the range and
// must fail the whole read.
INSTANTIATE_TEST_SUITE_P(
    Faults, ProbeUnderFault,
    ::testing::Values(
        FaultCase{"NeverPoll", {"--fault", "never-poll"}, {"read", "1", "7"}, "no poll"},
        FaultCase{"NeverPollOurStation",
                  {"--station", "2", "--station", "3"},
                  {"read", "1", "7"},
                  "no poll"},
        FaultCase{"NoAck", {"--fault", "no-ack"}, {"read", "1", "7"}, "no acknowledgement"},
        FaultCase{"BadBcc", {"--fault", "bad-bcc"}, {"read", "3", "7"}, "BCC check error"},
        FaultCase{"ErrorStatus",
                  {"--fault", "error-status,status=0x21"},
                  {"read", "12", "7"},
                  "error status 0x21"},
        FaultCase{"RefusedRequest",
                  {"--fault", "error-status"},
                  {"read", "1", "7"},
                  "refused the request"},
        FaultCase{"RefusedWrite",
                  {"--fault", "error-status"},
                  {"write", "1", "7", "5"},
                  "refused the request"},
        FaultCase{"WrongSize",
                  {"--fault", "wrong-size"},
                  {"read", "9", "7"},
                  "unexpected payload size (7 bytes)"},
        FaultCase{"SlowAnswer", {"--fault", "slow,delay=3000"}, {"read", "1", "7"}, "no answer"},
        FaultCase{"NoAnswer", {"--fault", "no-answer"}, {"write", "0", "7", "1"}, "no answer"},
        FaultCase{"FaultOnOneObjectOnly",
                  {"--fault", "bad-bcc,kind=1,index=20"},
                  {"read", "1", "10", "15"},
                  "BCC check error"}),
    [](const auto& info) { return std::string(info.param.name); });

// Noise before the answer, as on a shared bus, is skipped: the answer behind it is read.
TEST(ProbeAgainstSimulator, GarbageBeforeTheAnswerIsSkipped) {
    Simulator sim({"--baud", "19200", "--fault", "garbage"});
    const Result r =
        RunProbe({"--baud", "19200", "--timeout", "300", sim.Path(), "read", "6", "7"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Nothing was set for kind 6, so the right value is 0.
    EXPECT_EQ(r.out, "7 0\n");
}

TEST(ProbeAgainstSimulator, AFaultOnOneObjectLeavesOthersAlone) {
    // The filter ties the fault to one index of one kind. Both reads use the same simulator, so
    // the good one shows that the fault stays off elsewhere.
    Simulator sim({"--baud", "19200", "--fault", "no-ack,kind=1,index=100"});
    EXPECT_EQ(RunProbe({"--baud", "19200", sim.Path(), "read", "1", "7"}).status, 0);
    EXPECT_EQ(
        RunProbe({"--baud", "19200", "--timeout", "200", sim.Path(), "read", "1", "100"}).status,
        1);
}

// Other stations' polls, EOTs and frames between ours leave every read whole and right.
TEST(ProbeAgainstSimulator, ReadsRightAmongOtherStationsTraffic) {
    std::vector<std::string> args = Presets();
    // The extra word at index 40 lies in the last block of the long read below, so foreign traffic
    // can also fall between the blocks of one command.
    args.insert(args.end(), {"--noise", "--set", "1:40=65535"});
    Simulator sim(args);
    ASSERT_FALSE(sim.Path().empty());
    for (int kind = 1; kind <= 17; ++kind) {
        const Result r =
            RunProbe({"--baud", "19200", sim.Path(), "read", std::to_string(kind), "7"});
        const bool bit = kind % 3 == 2 && kind > 2;
        EXPECT_EQ(r.status, 0) << "kind " << kind << ": " << r.err;
        EXPECT_EQ(r.out, "7 " + std::to_string(bit ? 1 : 1000 + kind) + "\n") << "kind " << kind;
    }
    const Result words = RunProbe({"--baud", "19200", sim.Path(), "read", "1", "0", "41"});
    ASSERT_EQ(words.status, 0) << words.err;
    EXPECT_NE(words.out.find("\n7 1001\n"), std::string::npos);
    EXPECT_NE(words.out.find("\n40 65535\n"), std::string::npos);
    EXPECT_EQ(std::count(words.out.begin(), words.out.end(), '\n'), 41);
}

TEST(ProbeCommandLine, BadArgumentsAreNamed) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // /dev/null exists but is no serial port. Opening it would give status 1, so status 2 shows
    // that the arguments were checked first. In the COUNT case two words from 65535 on would reach
    // index 65536, past the 16-bit range.
    for (const Case& c : {Case{{"/dev/null", "read", "18", "0"}, "KIND \"18\""},
                          Case{{"/dev/null", "peek", "1", "0"}, "\"peek\" is neither"},
                          Case{{"--parity", "mark", "/dev/null", "read", "1", "0"}, "--parity"},
                          Case{{"--routing", "1,2,3", "/dev/null", "read", "1", "0"}, "--routing"},
                          Case{{"/dev/null", "write", "1", "0"}, "at least one VALUE"},
                          Case{{"/dev/null", "write", "1", "0", "70000"}, "VALUE \"70000\""},
                          Case{{"/dev/null", "read", "1", "65535", "2"}, "COUNT"},
                          // What cannot be written is refused before any device is opened.
                          Case{{"/nonexistent/tty", "write", "5", "30", "1"}, "cannot be written"},
                          Case{{"/nonexistent/tty", "write", "0", "30", "2"}, "a bit (0 or 1)"}}) {
        const Result r = RunProbe(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const Result help = RunProbe({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("DEVICE read KIND INDEX [COUNT]"), std::string::npos);
    // The arguments are valid here, so the probe gets as far as opening the device and ends with 1
    // instead of 2. On Linux, errno 2 is ENOENT.
    const Result missing = RunProbe({"/nonexistent/tty", "read", "1", "0"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open /nonexistent/tty: no such file or directory (errno 2)"),
              std::string::npos)
        << missing.err;
    // /dev/null can be opened but does not take terminal settings; 25 is ENOTTY on Linux.
    const Result notSerial = RunProbe({"/dev/null", "read", "1", "0"});
    EXPECT_EQ(notSerial.status, 1);
    EXPECT_NE(notSerial.err.find("cannot open /dev/null: not a serial device (errno 25)"),
              std::string::npos)
        << notSerial.err;
}

TEST(ProbeCommandLine, ListPortsNeedsNoDevice) {
    const Result r = RunProbe({"--list-ports"});
    EXPECT_EQ(r.status, 0) << r.err;
    // No port is set up for this test, so on a machine without one the probe must still print
    // something.
    EXPECT_FALSE(r.out.empty());
}

}  // namespace
