// The command line: global options anywhere, each command's options and arguments, usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/quorlin/client_options.h"

namespace {

// The outcome of one parse. The error text is meaningful when ok is false; the tests print it when
// a line that should parse does not.
struct Parsed {
    bool ok;
    ClientOptions options;
    std::string error;
};

// Runs the parser on a command line written without the program name, which is put in front here
// because argv[0] is not an argument. The array has no null pointer at its end, so the parser has
// to go by the count.
Parsed Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "quorlin");
    // The braces give each field a defined start value, so a test that reads an option its line
    // does not set sees the default and not leftover memory.
    Parsed p{};
    p.ok = ParseClientOptions(static_cast<int>(args.size()), args.data(), &p.options, &p.error);
    return p;
}

TEST(ClientOptions, GlobalOptionsStandBeforeOrAfterTheCommand) {
    const Parsed before = Parse({"--json", "--in-process", "read", "A.B"});
    ASSERT_TRUE(before.ok) << before.error;
    EXPECT_TRUE(before.options.json);
    EXPECT_TRUE(before.options.inProcess);
    EXPECT_EQ(before.options.command, Command::kRead);
    // Here the global options follow the command and its item. The item list must still hold "A.B"
    // alone, so an option is not taken for an item.
    const Parsed after = Parse({"read", "A.B", "--json", "--bus=system"});
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_TRUE(after.options.json);
    EXPECT_EQ(after.options.bus, "system");
    EXPECT_EQ(after.options.items, std::vector<std::string>{"A.B"});
}

TEST(ClientOptions, BrowseTakesAPositionAndItsSwitches) {
    // The position comes before the switches, and --filter takes the next argument as its value,
    // so "T*" must not count as a second position, which would be an error.
    const Parsed p =
        Parse({"browse", "Line2.Station", "--leaves", "--filter", "T*", "--alarms", "--recursive"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.position, "Line2.Station");
    EXPECT_TRUE(p.options.leaves && p.options.alarms && p.options.recursive);
    // Switches that were not given stay off; --branches and --flat would clash with --leaves and
    // --recursive here.
    EXPECT_FALSE(p.options.branches || p.options.flat);
    EXPECT_EQ(p.options.filter, "T*");
    // A missing position is allowed and gives an empty string, unlike a missing ITEM for read or
    // watch.
    EXPECT_EQ(Parse({"browse"}).options.position, "");
}

TEST(ClientOptions, WatchTakesRateDeadbandSecondsAndWrites) {
    // Values come both as the next argument and after "=". The bare "--" ends the options, so
    // "-odd" is an item although it starts with a dash.
    const Parsed p = Parse({"watch", "--rate", "250", "--deadband=12.5", "--seconds", "4",
                            "--write", "A.Preset=1=2", "--write", "B=", "A.X", "--", "-odd"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.rate, 250u);
    EXPECT_FLOAT_EQ(p.options.deadband, 12.5f);
    // Checked with ASSERT because the next line dereferences the optional.
    ASSERT_TRUE(p.options.seconds.has_value());
    EXPECT_EQ(*p.options.seconds, 4u);
    ASSERT_EQ(p.options.writes.size(), 2u);
    // The first "=" splits: the value may hold more, and may be empty.
    EXPECT_EQ(p.options.writes[0].item, "A.Preset");
    EXPECT_EQ(p.options.writes[0].value, "1=2");
    EXPECT_EQ(p.options.writes[1].value, "");
    // Items from before and after "--" end up in one list, in the order given; the values of
    // --write are not among them.
    EXPECT_EQ(p.options.items, (std::vector<std::string>{"A.X", "-odd"}));
    // Without --seconds the field stays unset, which keeps "no limit given" apart from a given 0.
    EXPECT_FALSE(Parse({"watch", "A"}).options.seconds.has_value());
    EXPECT_EQ(Parse({"watch", "A"}).options.rate, 500u);
}

TEST(ClientOptions, WriteReadAndCountersTakeTheirArguments) {
    const Parsed write = Parse({"write", "--async", "A=[1,2]", "B=x"});
    ASSERT_TRUE(write.ok) << write.error;
    EXPECT_TRUE(write.options.async);
    ASSERT_EQ(write.options.writes.size(), 2u);
    // The comma does not split the value: "[1,2]" stays one string for one item, so there are two
    // writes and not three.
    EXPECT_EQ(write.options.writes[0].value, "[1,2]");
    const Parsed read = Parse({"read", "--device", "A", "B"});
    EXPECT_TRUE(read.options.device);
    EXPECT_EQ(read.options.items.size(), 2u);
    EXPECT_EQ(Parse({"counters", "Internal_counters.*"}).options.pattern, "Internal_counters.*");
    // The pattern is optional: counters alone is a complete command.
    EXPECT_TRUE(Parse({"counters"}).ok);
}

// Asking for help switches off the check for required arguments: "read" alone is an error, but
// "read --help" and "help read" parse.
TEST(ClientOptions, HelpNeedsNoArgumentsAndKeepsTheCommand) {
    for (const std::vector<const char*>& args :
         {std::vector<const char*>{"--help"}, {"read", "--help"}, {"help", "read"}, {"help"}}) {
        const Parsed p = Parse(args);
        EXPECT_TRUE(p.ok) << p.error;
        EXPECT_TRUE(p.options.help);
    }
    // The command named after help is stored as if it had been given itself, so the help can be
    // about that command; kNone remains when none is named.
    EXPECT_EQ(Parse({"help", "watch"}).options.command, Command::kWatch);
    EXPECT_EQ(Parse({"--help"}).options.command, Command::kNone);
}

TEST(ClientOptions, EventsTakeTheFilterBufferRefreshAndWrites) {
    // Repeated --category and --source options add to their lists in order, and --types takes a
    // comma-separated list instead.
    const Parsed p = Parse({"events",
                            "--seconds",
                            "5",
                            "--refresh",
                            "--refresh-delay=1500",
                            "--types",
                            "tracking,condition",
                            "--severity",
                            "200-700",
                            "--category",
                            "0xEC000100",
                            "--category",
                            "3959423233",
                            "--area",
                            "Line2.*",
                            "--source",
                            "A.B",
                            "--source",
                            "C?",
                            "--buffer",
                            "100",
                            "--max",
                            "0",
                            "--write",
                            "X=1"});
    ASSERT_TRUE(p.ok) << p.error;
    const ClientOptions& o = p.options;
    EXPECT_EQ(*o.seconds, 5u);
    EXPECT_TRUE(o.refresh);
    EXPECT_EQ(o.refreshDelay, 1500u);
    // Each type has its own bit. Two of the three give 0x06, all three 0x07 and simple alone 0x01,
    // as the checks below show.
    EXPECT_EQ(o.eventTypes, 0x06u);
    // "200-700" is split at the dash into the lowest and the highest severity.
    EXPECT_EQ(o.lowSeverity, 200u);
    EXPECT_EQ(o.highSeverity, 700u);
    // Category IDs may be hexadecimal or decimal: 3959423233 is 0xEC000101. Both are above
    // 2147483647, so they have to be read as unsigned numbers.
    EXPECT_EQ(o.categories, (std::vector<DWORD>{0xEC000100, 0xEC000101}));
    EXPECT_EQ(o.areas, std::vector<std::string>{"Line2.*"});
    EXPECT_EQ(o.sources, (std::vector<std::string>{"A.B", "C?"}));
    EXPECT_EQ(o.bufferTime, 100u);
    // An explicit 0 is accepted as a value and not refused as missing.
    EXPECT_EQ(o.maxSize, 0u);
    ASSERT_EQ(o.writes.size(), 1u);
    EXPECT_EQ(o.writes[0].item, "X");

    // Without options: every event type and severity, the defaults left to the command.
    const ClientOptions plain = Parse({"events"}).options;
    EXPECT_EQ(plain.eventTypes, 0x07u);
    EXPECT_EQ(plain.lowSeverity, 1u);
    EXPECT_EQ(plain.highSeverity, 1000u);
    EXPECT_FALSE(plain.bufferTime || plain.maxSize || plain.seconds || plain.refresh);
    // Naming a type twice sets the same bit again, so the result is 0x01; adding the values up
    // would give 0x02, another type.
    EXPECT_EQ(Parse({"events", "--types", "simple,simple"}).options.eventTypes, 0x01u);
    // Equal bounds are a valid range of one severity, and 1000 is still inside the limits.
    EXPECT_EQ(Parse({"events", "--severity", "1000-1000"}).options.lowSeverity, 1000u);
}

TEST(ClientOptions, ConditionAndAckTakeSourceConditionAndTheirOptions) {
    // The two plain arguments are told apart by their order: source first, then condition.
    // Attribute IDs take both number forms, like categories.
    const Parsed condition =
        Parse({"condition", "Line2.Tank1.Level", "LIMIT_EXCEEDED", "--attribute", "0xEA000002",
               "--attribute", "7", "--wait", "0"});
    ASSERT_TRUE(condition.ok) << condition.error;
    EXPECT_EQ(condition.options.source, "Line2.Tank1.Level");
    EXPECT_EQ(condition.options.condition, "LIMIT_EXCEEDED");
    EXPECT_EQ(condition.options.attributes, (std::vector<DWORD>{0xEA000002, 7}));
    // A given 0 must survive as 0 and not be replaced by the default of 10000 checked below.
    EXPECT_EQ(condition.options.wait, 0u);
    EXPECT_EQ(Parse({"condition", "S", "C"}).options.wait, 10000u);

    // Options stand on both sides of the plain arguments, and the comment with its space is one
    // argument, so "S" and "C" are still the first two that count.
    const Parsed ack = Parse({"ack", "--comment", "seen it", "S", "C", "--user=ops"});
    ASSERT_TRUE(ack.ok) << ack.error;
    EXPECT_EQ(ack.options.source, "S");
    EXPECT_EQ(ack.options.condition, "C");
    EXPECT_EQ(ack.options.comment, "seen it");
    EXPECT_EQ(ack.options.user, "ops");
    // No user given stays distinct from an empty one.
    EXPECT_FALSE(Parse({"ack", "S", "C"}).options.user.has_value());
    EXPECT_TRUE(Parse({"status", "--ae"}).options.ae);
}

// A line that must be refused, with a part of the error text it must give.
struct BadLine {
    std::vector<const char*> args;
    const char* message;
};

// Most of the messages start with the command or the option at fault and quote the bad text, so
// that a user sees which argument to change.
TEST(ClientOptions, UsageErrorsSayWhatIsWrong) {
    // An option is known only to its own commands: --async belongs to write, --attribute to
    // condition, and --device before the command is unknown because it is not global. A value is
    // taken even when it starts with a dash, so "--rate -5" is reported as a bad time and not as
    // an unknown option.
    for (const BadLine& c : {
             // Several lines sit just past a limit: 4294967296 is 2 to the 32nd, one more than 32
             // bits hold, and must not wrap to 0. "nan" needs care because it compares false with
             // both 0 and 100, so a test for values outside the range would let it through. "=1"
             // has no item and is refused, while an empty value as in "B=" is fine.
             BadLine{{}, "no command given"},
             BadLine{{"peek"}, "\"peek\" is not a command"},
             BadLine{{"read"}, "read: needs at least one ITEM"},
             BadLine{{"write", "A"}, "write: \"A\" is not ITEM=VALUE"},
             BadLine{{"write", "=1"}, "write: \"=1\" is not ITEM=VALUE"},
             BadLine{{"write"}, "write: needs at least one ITEM=VALUE"},
             BadLine{{"watch"}, "watch: needs at least one ITEM"},
             BadLine{{"watch", "--rate", "fast", "A"}, "--rate: \"fast\" is not a time in ms"},
             BadLine{{"watch", "--rate", "-5", "A"}, "--rate: \"-5\""},
             BadLine{{"watch", "--rate", "4294967296", "A"}, "--rate"},
             BadLine{{"watch", "--deadband", "100.5", "A"}, "from 0 to 100"},
             BadLine{{"watch", "--deadband", "nan", "A"}, "--deadband"},
             BadLine{{"watch", "--seconds", "1.5", "A"}, "--seconds"},
             BadLine{{"watch", "A", "--seconds"}, "--seconds needs a value"},
             BadLine{{"watch", "--write", "A", "B"}, "--write: \"A\" is not ITEM=VALUE"},
             BadLine{{"read", "--async", "A"}, "read: unknown option --async"},
             BadLine{{"read", "-d", "A"}, "unknown option -d"},
             BadLine{{"--device", "read", "A"}, "unknown option --device"},
             BadLine{{"read", "--json=yes", "A"}, "--json takes no value"},
             BadLine{{"browse", "A", "B"}, "one POSITION at most"},
             BadLine{{"browse", "--branches", "--leaves"}, "exclude each other"},
             BadLine{{"browse", "--flat", "--recursive"}, "--flat"},
             BadLine{{"counters", "A", "B"}, "one PATTERN at most"},
             BadLine{{"status", "now"}, "status: takes no argument"},
             BadLine{{"status", "--bus"}, "--bus needs a value"},
             BadLine{{"events", "now"}, "events: takes no argument"},
             BadLine{{"events", "--types", "alarm"}, "--types: \"alarm\" is not a list"},
             BadLine{{"events", "--types", "simple,"}, "--types"},
             BadLine{{"events", "--types", ""}, "--types"},
             BadLine{{"events", "--severity", "0-500"}, "1 <= LOW <= HIGH <= 1000"},
             BadLine{{"events", "--severity", "600-500"}, "--severity: \"600-500\""},
             BadLine{{"events", "--severity", "1-1001"}, "--severity"},
             BadLine{{"events", "--severity", "500"}, "--severity"},
             BadLine{{"events", "--category", "Limit"}, "--category: \"Limit\" is not a category"},
             BadLine{{"events", "--category", "0x1FFFFFFFF"}, "--category"},
             BadLine{{"events", "--category", "0x"}, "--category"},
             BadLine{{"events", "--buffer", "-1"}, "--buffer: \"-1\" is not a time in ms"},
             BadLine{{"events", "--attribute", "1"}, "events: unknown option --attribute"},
             BadLine{{"condition", "S"}, "condition: needs SOURCE and CONDITION"},
             BadLine{{"ack"}, "ack: needs SOURCE and CONDITION"},
             BadLine{{"ack", "S", "C", "D"}, "ack: takes SOURCE and CONDITION only, \"D\""},
             BadLine{{"condition", "S", "C", "--attribute", "CV"}, "is not an attribute ID"},
             BadLine{{"ack", "S", "C", "--wait", "soon"}, "--wait: \"soon\""},
             BadLine{{"ack", "S", "C", "--user"}, "--user needs a value"},
         }) {
        const Parsed p = Parse(c.args);
        EXPECT_FALSE(p.ok) << c.message;
        // A part is enough to match, so where only the option's name is listed, the rest of the
        // wording may change freely.
        EXPECT_NE(p.error.find(c.message), std::string::npos) << p.error;
    }
}

}  // namespace
