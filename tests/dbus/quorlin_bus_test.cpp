// The quorlin client through the bus: each command reaches the server the bus started.
#include <unistd.h>

#include "tests/dbus/bus_server_fixture.h"

namespace {

using std::chrono::seconds;

// The client is run as a separate process with the private bus's address, and is judged by its
// exit status and by fragments of what it prints. Run starts it through the fixture, waits for its
// end and returns status, output and errors together. The cases cover data access, events, a bus
// that cannot start the server, and a caller that the bus policy refuses. In the last two the
// client exits with 3, and its error text tells the reasons apart.
class QuorlinOverBus : public BusServerTest {
  protected:
    struct Outcome {
        int status;
        std::string out;
        std::string err;
    };
    Outcome Run(std::vector<std::string> args) {
        auto client = Quorlin(std::move(args));
        // The exit is awaited before the texts are taken, so they hold what the client wrote up to
        // its end.
        const int status = client->Finish(seconds(30));
        return {status, client->Output(), client->Errors()};
    }
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(QuorlinOverBus, EveryDataAccessCommandWorksThroughTheBus) {
    struct Case {
        std::vector<std::string> args;
        const char* output;
    };
    // The cases run one after another on the same bus. The __Counters items exist because the
    // fixture's registry file switches the counters on. Matching a fragment keeps changing values,
    // such as the ramp's, out of the comparison.
    for (const Case& c : {
             Case{{"status"}, "state         running"},
             Case{{"browse", "--flat"}, "Line2.Station.Demo.Ramp\n"},
             Case{{"--json", "read", "Line2.Station.Demo.Ramp"},
                  "\"type\":\"VT_R4\",\"quality\":192"},
             Case{{"write", "__Counters._ClearCounters=1"}, "__Counters._ClearCounters: done"},
             Case{{"write", "--async", "__Counters._ClearCounters=1"},
                  "__Counters._ClearCounters: done"},
             Case{{"counters", "*COPCServer"}, "__Counters.CPP_object_counters.COPCServer = 1"},
             Case{{"watch", "--rate", "100", "--seconds", "1", "Line2.Station.Demo.Ramp"},
                  "Line2.Station.Demo.Ramp = "},
         }) {
        const Outcome r = Run(c.args);
        // EXPECT lets the remaining commands run after one has failed; the message names the
        // command's first argument.
        EXPECT_EQ(r.status, 0) << c.args.front() << ": " << r.err;
        EXPECT_TRUE(Contains(r.out, c.output)) << r.out;
    }
}

TEST_F(QuorlinOverBus, TheEventServerAnswersThroughTheBus) {
    const Outcome status = Run({"status", "--ae"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_TRUE(Contains(status.out, "state         running")) << status.out;
    // Only the exit status is checked, so the test does not depend on an event being printed
    // within the second.
    const Outcome events = Run({"events", "--seconds", "1", "--refresh"});
    EXPECT_EQ(events.status, 0) << events.err;
}

TEST_F(QuorlinOverBus, NoServerOnTheBusExitsWithThreeAndSaysWhy) {
    // The bus starts the server from this activation file. It is removed before the first call,
    // while no server is running that could answer.
    std::filesystem::remove(bus->Directory() + "/services/" + dbus::kServerName + ".service");
    const Outcome r = Run({"status"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Contains(r.err, "cannot be reached")) << r.err;
}

}  // namespace

namespace {

// The system bus's policy holds on the private bus too: a caller that is neither root nor in
// group quorlin is refused, and no server is started for it.
TEST_F(QuorlinOverBus, ACallerOutsideRootAndGroupQuorlinIsRefused) {
    // Changing the user and group of a process with setpriv needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    // Other users need the execute bit to pass through the directory. Without it the client could
    // fail on file permissions and never meet the policy under test.
    std::filesystem::permissions(bus->Directory(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    // Supplementary groups are inherited from the test's process, so they are cleared; otherwise
    // one of them could satisfy the group rule.
    e2e::ChildProcess stranger({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                "--clear-groups", QUORLIN_CLIENT_PATH, "--bus", bus->Address(),
                                "status"});
    EXPECT_EQ(stranger.Finish(seconds(30)), 3);
    // This text comes from the bus and not from the server, which shows where the call was
    // stopped.
    EXPECT_TRUE(Contains(stranger.Errors(), "Rejected send message")) << stranger.Errors();
    EXPECT_EQ(bus->ServerPid(), 0);
}

}  // namespace
