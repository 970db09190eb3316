// The quorlin client end to end: the built program, a server instance in its process, the
// sample configuration in a private registry store, and the PLC simulator on two
// pseudo-terminals.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/tools/quorlin/e2e_fixture.h"

namespace {

using namespace e2e;

// The value of ITEM in each watch line of the text output, in order.
std::vector<std::string> WatchedValues(const std::string& out, const std::string& item) {
    // The item goes into the expression as it is, so callers must escape its dots. The captured
    // value cannot contain spaces, though "(empty)" does match.
    const std::regex line("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} " + item +
                          " = (\\S+)  quality 0x[0-9A-F]{2} (good|bad|uncertain)  \\S+$");
    std::vector<std::string> values;
    for (const std::string& l : Lines(out)) {
        std::smatch m;
        // Lines of other items and lines in another form are skipped, so an empty result can also
        // mean that the format has changed.
        if (std::regex_match(l, m, line)) values.push_back(m[1]);
    }
    return values;
}

TEST_F(QuorlinEndToEnd, WatchShowsPlcItemsChangeAtTheGroupsRate) {
    // Motor.Current (%MW100 of Pump1) climbs by one every 100 ms.
    StartLines({"--ramp", "1:100:1:100"}, {});
    WriteRegistry("");
    // The client runs to its end before any output is examined; --seconds makes the watch stop by
    // itself within the 60 seconds that Quorlin allows.
    const Outcome r = Quorlin({"watch", "--rate", "300", "--seconds", "3",
                               "Line1.Pump1.Motor.Current", "Line2.Station.Heartbeat"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> values = WatchedValues(r.out, "Line1\\.Pump1\\.Motor\\.Current");
    // The initial update may come before the first poll.
    if (!values.empty() && values.front() == "(empty)") values.erase(values.begin());
    ASSERT_GE(values.size(), 5u) << r.out;
    // One change a period at most: 3 s at 300 ms, plus the initial update.
    EXPECT_LE(values.size(), 12u) << r.out;
    // The values must rise strictly, so a repeated value fails as well as a step back. A later
    // "(empty)" makes stol throw, which also fails the test.
    for (size_t i = 1; i < values.size(); ++i) {
        EXPECT_GT(std::stol(values[i]), std::stol(values[i - 1])) << r.out;
    }
    EXPECT_FALSE(WatchedValues(r.out, "Line2\\.Station\\.Heartbeat").empty()) << r.out;
}

TEST_F(QuorlinEndToEnd, WriteReachesThePlcMemory) {
    StartLines({}, {});
    WriteRegistry("");
    // Quorlin returns after the client has exited, so the probe that follows has the line to
    // itself and reads the simulator's memory independently of the client. Preset is word 2 of
    // area 6, and the eight array elements land in order on bits 64 to 71.
    const Outcome sync = Quorlin({"write", "Line2.Station.Machine.Counters.Preset=4321",
                                  "Line2.Station.Machine.Outputs=[1,0,1,1,0,0,0,1]"});
    EXPECT_EQ(sync.status, 0) << sync.err;
    EXPECT_EQ(sync.out,
              "Line2.Station.Machine.Counters.Preset: done\nLine2.Station.Machine.Outputs: done\n");
    EXPECT_EQ(Probe(line2->Path(), {"read", "6", "2"}).out, "2 4321\n");
    EXPECT_EQ(Probe(line2->Path(), {"read", "0", "64", "8"}).out,
              "64 1\n65 0\n66 1\n67 1\n68 0\n69 0\n70 0\n71 1\n");

    // A value different from 4321 is needed here, or the memory left by the first write would pass
    // for a successful asynchronous one.
    const Outcome async =
        Quorlin({"--json", "write", "--async", "Line2.Station.Machine.Counters.Preset=17"});
    EXPECT_EQ(async.status, 0) << async.err;
    EXPECT_EQ(async.out, "{\"item\":\"Line2.Station.Machine.Counters.Preset\",\"error\":0}\n");
    EXPECT_EQ(Probe(line2->Path(), {"read", "6", "2"}).out, "2 17\n");
}

TEST_F(QuorlinEndToEnd, FailedWritesNameTheItemAndTheResultCode) {
    StartLines({}, {});
    WriteRegistry("");
    // Three writes fail for different reasons: a value that cannot be converted, an item without
    // write access and an unknown item. The good write stands last to show that the failures
    // before it do not stop it. Any failure makes the exit status 1, with results on standard
    // output and errors on standard error.
    const Outcome r = Quorlin({"write", "Line2.Station.Mode=abc", "Line2.Station.Machine.Locked=1",
                               "Line2.Nothing=1", "Line2.Station.Machine.Counters.Preset=5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Line2.Station.Machine.Counters.Preset: done\n");
    EXPECT_TRUE(Contains(r.err, "Line2.Station.Mode: error 0x80020005 DISP_E_TYPEMISMATCH"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "\"abc\" to VT_I2")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Line2.Station.Machine.Locked: error 0xC0040006 OPC_E_BADRIGHTS"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "Line2.Nothing: error 0xC0040007 OPC_E_UNKNOWNITEMID")) << r.err;
}

TEST_F(QuorlinEndToEnd, BrowseRecursiveListsTheTree) {
    StartLines({}, {});
    WriteRegistry("");
    const Outcome tree = Quorlin({"browse", "--recursive"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    const std::vector<std::string> lines = Lines(tree.out);
    for (const char* entry : {"Line1/", "Line1.Pump1/", "Line1.Pump1.Running", "Line1.Pump1.Motor/",
                              "Line1.Pump1.Motor.Diagnostics.FaultText",
                              "Line2.Station.Process.Tank1.Level", "Line2.Valves.Position/"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), entry), lines.end()) << entry;
    }
    // Each branch comes before everything below it.
    const auto at = [&](const std::string& e) { return std::find(lines.begin(), lines.end(), e); };
    // A missing entry gives the end iterator, so this comparison would pass if the leaf were
    // absent. The loop above has already checked that the leaf is there.
    EXPECT_LT(at("Line2.Station.Process/"), at("Line2.Station.Process.Tank1.Level"));

    // The filter is applied to the leaf's own name and not to its full item ID, which starts with
    // "Line2" and would not match T*.
    const Outcome leaves =
        Quorlin({"--json", "browse", "Line2.Station.Process.Tank1", "--leaves", "--filter", "T*"});
    EXPECT_EQ(leaves.out,
              "{\"name\":\"Temperature\",\"itemId\":\"Line2.Station.Process.Tank1.Temperature\","
              "\"branch\":false}\n");
    // With --leaves the recursion still passes through the branches but does not print them, so
    // the output can be compared as a whole.
    const Outcome alarms = Quorlin({"browse", "--alarms", "--recursive", "--leaves", "Line2"});
    EXPECT_EQ(alarms.out,
              "Line2.Station.Process.Tank1.Level\nLine2.Station.Process.Tank1.PumpOn\n"
              "Line2.Station.Process.Tank1.Temperature\nLine2.Station.Process.Tank2.Door\n");
    const Outcome missing = Quorlin({"browse", "Line9"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Contains(missing.err, "quorlin: browse: Line9: error 0x")) << missing.err;
}

TEST_F(QuorlinEndToEnd, ReadDeviceReadsThroughTheLine) {
    // TotalCount is an unsigned 32-bit value over %MW400 (low word) and %MW401.
    StartLines({}, {"--set", "1:400=0x5678", "--set", "1:401=1"});
    WriteRegistry("");
    // The set words give 1 * 65536 + 0x5678 = 65536 + 22136 = 87672. The trailing "20" is the
    // start of the timestamp's year, which shows that a time is present without fixing it.
    const Outcome first = Quorlin({"read", "--device", "Line2.Station.Machine.TotalCount"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(
        Contains(first.out, "Line2.Station.Machine.TotalCount = 87672  quality 0xC0 good  20"))
        << first.out;
    // A change in the PLC's memory shows in the next device read.
    ASSERT_EQ(Probe(line2->Path(), {"write", "1", "400", "0x1111"}).status, 0);
    const Outcome second = Quorlin(
        {"--json", "read", "--device", "Line2.Station.Machine.TotalCount", "Line2.Nothing"});
    // One failed item is enough for status 1, yet the JSON output still has a record for each of
    // the two items, in the order asked. The failure is reported on standard error as well.
    EXPECT_EQ(second.status, 1);
    const std::vector<std::string> records = Lines(second.out);
    ASSERT_EQ(records.size(), 2u) << second.out;
    EXPECT_TRUE(std::regex_match(
        records[0],
        std::regex("\\{\"item\":\"Line2\\.Station\\.Machine\\.TotalCount\","
                   "\"value\":69905,\"type\":\"VT_UI4\",\"quality\":192,"
                   "\"timestamp\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\","
                   "\"error\":0\\}")))
        << records[0];
    EXPECT_TRUE(Contains(records[1], "\"error\":3221487623")) << records[1];
    EXPECT_TRUE(Contains(second.err, "Line2.Nothing: error 0xC0040007 OPC_E_UNKNOWNITEMID"));
}

TEST_F(QuorlinEndToEnd, CacheReadsWaitForTheFirstPoll) {
    StartLines({}, {"--set", "6:2=321"});
    WriteRegistry("");
    // Each client process starts its own server, whose cache is empty at first. Good quality on
    // both items therefore shows that the command waited for polled values instead of printing the
    // initial empty ones.
    const Outcome r =
        Quorlin({"read", "Line2.Station.Machine.Counters.Preset", "Line2.Station.Mode"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "Line2.Station.Machine.Counters.Preset = 321  quality 0xC0 good"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "Line2.Station.Mode = 2  quality 0xC0 good")) << r.out;
}

TEST_F(QuorlinEndToEnd, QualityTurnsBadWhileThePlcIsSilentAndGoodWhenItAnswersAgain) {
    StartLines({}, {"--set", "6:2=55"});
    WriteRegistry("");
    // Started as a child process directly, because Quorlin would wait for an exit and this watch
    // has no time limit. The test has to act on the simulator while the watch is running.
    ChildProcess watch(
        ClientArgs({"watch", "--rate", "200", "Line2.Station.Machine.Counters.Preset"}));
    const std::string good = "Line2.Station.Machine.Counters.Preset = 55  quality 0xC0 good";
    // The good value must be seen before the pause, so that the bad quality is a change on a
    // working line and not a failed start. If a later check fails during the pause, the
    // simulator's destructor resumes it before ending it.
    ASSERT_TRUE(
        watch.ReadOutputUntil([&](const std::string& t) { return Contains(t, good); }, seconds(20)))
        << watch.Output();
    line2->Pause();
    const auto badLine = [](const std::string& t) {
        return Contains(t, "Line2.Station.Machine.Counters.Preset = (empty)  quality 0x18 bad");
    };
    ASSERT_TRUE(watch.ReadOutputUntil(badLine, seconds(30))) << watch.Output();
    // The output collected so far already contains the good line. Remembering its length before
    // resuming makes the next search accept only a good line that comes after the bad one.
    const size_t badAt = watch.Output().size();
    line2->Resume();
    ASSERT_TRUE(watch.ReadOutputUntil(
        [&](const std::string& t) { return t.find(good, badAt) != std::string::npos; },
        seconds(30)))
        << watch.Output();
    // Interrupted, the watch ends cleanly.
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Finish(seconds(20)), 0) << watch.Errors();
}

TEST_F(QuorlinEndToEnd, CountersReadTheMatchingLeavesWithTheCountsOfTheCallsMade) {
    StartLines({}, {});
    WriteRegistry(kCounterSettings);
    // What the command itself did before its read: one group, one AddItems, one Read, and
    // browsing the counters branch (the root of it and its five branches, two lists each).
    const Outcome calls = Quorlin({"counters", "OPC_DA_calls.OPCServer_IOPC*"});
    ASSERT_EQ(calls.status, 0) << calls.err;
    for (const char* expected : {
             "__Counters.OPC_DA_calls.OPCServer_IOPCServer_AddGroup = 1  quality 0xC0 good",
             "__Counters.OPC_DA_calls.OPCServer_IOPCServer_GetStatus = 0  quality 0xC0 good",
             "__Counters.OPC_DA_calls.OPCServer_IOPCServer_RemoveGroup = 0  quality 0xC0 good",
             "__Counters.OPC_DA_calls.OPCServer_IOPCBrowseServerAddressSpace_BrowseOPCItemIDs = "
             "12 ",
             "__Counters.OPC_DA_calls.OPCServer_IOPCBrowseServerAddressSpace_ChangeBrowsePosition "
             "= 11 ",
         }) {
        EXPECT_TRUE(Contains(calls.out, expected)) << expected << "\n" << calls.out;
    }
    // The three matching counters are themselves the items this command adds, so the total is 3,
    // with 3 accepted and 0 rejected. An extra item added by the command would change these
    // numbers.
    const Outcome items = Quorlin({"--json", "counters", "Internal_counters.ItemAdd*"});
    ASSERT_EQ(items.status, 0) << items.err;
    const std::vector<std::string> records = Lines(items.out);
    ASSERT_EQ(records.size(), 3u) << items.out;
    EXPECT_TRUE(Contains(records[0],
                         "\"item\":\"__Counters.Internal_counters.ItemAdd(Total)\","
                         "\"value\":3,\"type\":\"VT_I4\""))
        << records[0];
    EXPECT_TRUE(Contains(items.out, "ItemAddAccepted\",\"value\":3,")) << items.out;
    EXPECT_TRUE(Contains(items.out, "ItemAddRejected\",\"value\":0,")) << items.out;

    const Outcome none = Quorlin({"counters", "NoSuchCounter*"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(Contains(none.err, "no counter matches \"NoSuchCounter*\"")) << none.err;
}

TEST_F(QuorlinEndToEnd, WithoutCountersOrAConfigurationTheClientSaysWhatToSet) {
    StartLines({}, {});
    WriteRegistry("");
    const Outcome counters = Quorlin({"counters"});
    EXPECT_EQ(counters.status, 1);
    EXPECT_TRUE(Contains(counters.err, "CreateCounters and ShowCounters")) << counters.err;

    // Rewrites the store without its Configuration key. Unlike the missing counters, this is not a
    // failure for the status command: it exits with 0 and prints the record, while the advice goes
    // to standard error and leaves the JSON intact.
    WriteRegistry("", false);
    const Outcome status = Quorlin({"--json", "status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_TRUE(Contains(status.err,
                         "no configuration file is chosen in the registry store " + StorePath()))
        << status.err;
    EXPECT_TRUE(Contains(status.err, "QuorlinWinCEAdmin --file PATH")) << status.err;
    // The times vary from run to run, so only their form is checked, and the last update time may
    // be null.
    EXPECT_TRUE(std::regex_search(
        status.out, std::regex("^\\{\"startTime\":\"\\d{4}-[^\"]+Z\",\"currentTime\":\"[^\"]+\","
                               "\"lastUpdateTime\":(null|\"[^\"]+\"),\"serverState\":\\d,")))
        << status.out;
    EXPECT_TRUE(Contains(status.out, "\"groupCount\":0,\"bandWidth\":4294967295,")) << status.out;
}

// Needs neither simulators nor a registry store, hence a plain test. Status 2 means a wrong
// command line and 3 means that the server could not be reached, which keeps both apart from the 1
// of a failed operation.
TEST(QuorlinCommandLine, UsageErrorsAndMissingServersHaveTheirExitStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    for (const Case& c : {
             Case{{"read"}, 2, "quorlin: read: needs at least one ITEM (see quorlin read --help)"},
             Case{{"frobnicate"}, 2, "(see quorlin --help)"},
             Case{{"--in-process", "--bus", "system", "status"}, 2, "exclude each other"},
             Case{{"--bus", "unix:path=/tmp/none", "status"}, 3, "no D-Bus connection"},
             Case{{"--bus", "unix:path=/tmp/none", "events"}, 3, "no D-Bus connection"},
             Case{{"events", "--severity", "0-9"},
                  2,
                  "1 <= LOW <= HIGH <= 1000 (see quorlin events --help)"},
             Case{{"ack", "S"},
                  2,
                  "quorlin: ack: needs SOURCE and CONDITION (see quorlin ack --help)"},
         }) {
        const Outcome r = Quorlin(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        // Exactly one newline means one line of message, so a usage error does not bring the whole
        // help text with it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Help that was asked for is a success and goes to standard output, unlike the hints in the
    // error messages.
    const Outcome help = Quorlin({"watch", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Contains(help.out, "Usage: quorlin watch")) << help.out;
}

}  // namespace
