// Help texts.
#include "tools/quorlin/usage_text.h"

namespace {

// Holds the help as string constants, a general text and one for each command, and UsageText picks
// among them by the Command value. Nothing is formatted at run time: the texts are literals that
// live as long as the program, so the returned pointer stays valid and must not be freed. Adjacent
// literals join into one string, so each printed line needs its own \n. Defaults, ranges and
// output forms are repeated here in words, and a change to a command's behaviour has to be carried
// over by hand.
constexpr const char* kGeneral =
    "Usage: quorlin [--in-process] [--bus ADDRESS] [--json] COMMAND [ARGS...]\n"
    "\n"
    "An OPC client of the Quorlin server: browses its address space, reads, writes and watches\n"
    "items, reads the server's diagnostic counters, follows alarms and events and acknowledges\n"
    "conditions, through the server's OPC interfaces.\n"
    "\n"
    "Commands (quorlin COMMAND --help tells more):\n"
    "  status                 the server's status record\n"
    "  browse [POSITION]      the branches and leaves of the address space\n"
    "  read ITEM...           item values from the cache or, with --device, from the PLC\n"
    "  write ITEM=VALUE...    write values, changed to each item's type\n"
    "  watch ITEM...          subscribe and print every change\n"
    "  counters [PATTERN]     the diagnostic counters under \"__Counters\"\n"
    "  events                 subscribe to alarms and events and print each event\n"
    "  condition SOURCE COND  the state of one condition of an alarm source\n"
    "  ack SOURCE COND        acknowledge a condition\n"
    "\n"
    "Where the server is:\n"
    "  --bus ADDRESS  the server process over D-Bus: session, system or an address; without\n"
    "                 it $QUORLIN_BUS, else the session bus (the default); the bus starts the\n"
    "                 server when it is not running\n"
    "  --in-process   a server instance inside this process, reading the registry store\n"
    "                 ($QUORLIN_REGISTRY) as the server does; no bus is needed\n"
    "\n"
    "Output:\n"
    "  --json         one JSON object per line instead of text\n"
    "\n"
    "Exit status: 0 when everything succeeded, 1 when the server answered but an item or call\n"
    "failed, 2 for a usage error, 3 when no server could be reached or started.\n";

// The two field lists differ because the event server's record has no group count and no
// bandwidth. Both records belong to the one status command, so --ae is described here and has no
// text of its own.
constexpr const char* kStatus =
    "Usage: quorlin status\n"
    "\n"
    "Prints the status record of a DA server object: state, start, current and last update\n"
    "times, group count, bandwidth, version and vendor text.\n"
    "  --ae   the event server's status instead: state, start, current and last update times,\n"
    "         version and vendor text\n";

// --flat and --recursive both reach below POSITION, but by different ways: the first leaves the
// descent to the server's own listing, the second walks from branch to branch. The bar between
// --branches and --leaves marks them as alternatives.
constexpr const char* kBrowse =
    "Usage: quorlin browse [POSITION] [--flat] [--branches|--leaves] [--filter PATTERN]\n"
    "                      [--alarms] [--recursive]\n"
    "\n"
    "Lists the entries at POSITION (a branch's item ID; the root when not given), one item ID\n"
    "a line; branches end with \"/\".\n"
    "  --flat            every leaf below POSITION, by the server's flat listing\n"
    "  --branches        branches only\n"
    "  --leaves          leaves only\n"
    "  --filter PATTERN  names matching PATTERN (the server's wildcards: * and ?)\n"
    "  --alarms          alarm sources only (and branches holding some)\n"
    "  --recursive       walk every branch below POSITION as well\n";

// The wait for first values is bounded by kFirstValueWait, ten seconds. When that time runs out,
// or no subscription can be made, the read goes ahead anyway and prints what the cache then
// answers. With --device the group is created inactive and nothing is waited for.
constexpr const char* kRead =
    "Usage: quorlin read [--device] ITEM...\n"
    "\n"
    "Adds the items to one group and reads them: from the server's cache once the items have\n"
    "their first values (default), or with --device from the PLC through the serial line.\n"
    "Prints ITEM = VALUE  quality 0xQQ WORD  TIMESTAMP for each item.\n";

// The brackets are optional because the parser strips an enclosing pair before it splits, so
// [1,2,3] and 1,2,3 give the same three elements. Every comma in an array text separates elements,
// so an element cannot contain one. Scalars are converted in the user's locale, which decides the
// decimal sign they may use.
constexpr const char* kWrite =
    "Usage: quorlin write [--async] ITEM=VALUE...\n"
    "\n"
    "Writes each VALUE, changed from text to the item's canonical type: numbers, True/False,\n"
    "texts; arrays as [1,2,3] or 1,2,3. Prints ITEM: done for each write that succeeded.\n"
    "  --async   write through IOPCAsyncIO2 and wait for its completion callback\n";

// Halfway is worked out in RunWithWrites: --seconds 10 waits 5000 ms, writes, then waits another
// 5000 ms. Each wait is timed on its own, so the time the writes take is added to the run. An
// interrupt during the first wait skips the writes.
constexpr const char* kWatch =
    "Usage: quorlin watch [--rate MS] [--deadband PCT] [--seconds N] [--write ITEM=VALUE]...\n"
    "                     ITEM...\n"
    "\n"
    "Subscribes to the items in one active group and prints a line for each item of every\n"
    "data change, in the order they arrive, led by the local time of arrival.\n"
    "  --rate MS            the group's update rate (default 500)\n"
    "  --deadband PCT       the group's percent deadband for analog items (default 0)\n"
    "  --seconds N          stop after N seconds (default: run until interrupted)\n"
    "  --write ITEM=VALUE   write VALUE halfway through (without --seconds: once the first\n"
    "                       values have arrived); repeatable\n";

// The prefix alone decides what a pattern is matched against, so Internal_counters.ItemAdd* and
// __Counters.Internal_counters.ItemAdd* ask for the same items. The two settings are named because
// a server without them publishes no counters to read.
constexpr const char* kCounters =
    "Usage: quorlin counters [PATTERN]\n"
    "\n"
    "Reads every readable leaf under \"__Counters\" whose item ID matches PATTERN (* and ?,\n"
    "letters in any case), or every one without a PATTERN. PATTERN is matched against the item\n"
    "ID below \"__Counters.\", as in Internal_counters.ItemAdd*, or against the whole item ID\n"
    "when it starts with \"__Counters.\". The server publishes the counters when its settings\n"
    "CreateCounters and ShowCounters are 1.\n";

// The form of the condition line is split over two literals, and only the one with MESSAGE ends in
// \n, so it prints as a single line. IDs can be given in either base: 0xEC000100 and 3959423232
// are the same category. Without --seconds the writes wait for the set-up here, not for first
// values as in watch.
constexpr const char* kEvents =
    "Usage: quorlin events [--seconds N] [--refresh] [--refresh-delay MS]\n"
    "                      [--types simple,tracking,condition] [--severity LOW-HIGH]\n"
    "                      [--category ID]... [--area PATTERN]... [--source PATTERN]...\n"
    "                      [--buffer MS] [--max N] [--write ITEM=VALUE]...\n"
    "\n"
    "Subscribes to the event server and prints a line per event in the order they arrive:\n"
    "  TIME  SOURCE  CONDITION[/SUBCONDITION]  severity N  active|inactive  acked|unacked  "
    "MESSAGE\n"
    "for condition events, TIME  SOURCE  severity N  MESSAGE for simple and tracking events.\n"
    "Each event carries every attribute of its category (shown with --json).\n"
    "  --seconds N          stop N seconds after the set-up (default: run until interrupted)\n"
    "  --refresh            ask for the active and unacknowledged conditions once set up\n"
    "  --refresh-delay MS   ask for the refresh MS ms after the set-up (default 0); in process\n"
    "                       the server has just started and its alarms evaluate their first\n"
    "                       values only after their update period\n"
    "  --types LIST         the event types to take: simple, tracking, condition (default all)\n"
    "  --severity LOW-HIGH  severities from LOW to HIGH, within 1-1000 (default 1-1000)\n"
    "  --category ID        events of this category only (0xEC000100 or decimal); repeatable\n"
    "  --area PATTERN       events of sources in a matching area; repeatable\n"
    "  --source PATTERN     events of matching sources; repeatable\n"
    "  --buffer MS          the subscription's buffer time (default 200)\n"
    "  --max N              the most events in one callback (default 1000)\n"
    "  --write ITEM=VALUE   write VALUE halfway through (without --seconds: once set up), e.g.\n"
    "                       to see the tracking event of the write; repeatable\n";

// --wait is an upper bound and not a fixed delay. It is there because a freshly started instance
// has not evaluated its alarms yet, and asking at once would come before the condition's first
// event. The default of 10000 also stands in kAck, so the two texts have to change together.
constexpr const char* kCondition =
    "Usage: quorlin condition SOURCE CONDITION [--attribute ID]... [--wait MS]\n"
    "\n"
    "Prints the state of the condition CONDITION (LIMIT_EXCEEDED, DIGITAL_EXCEPTION) of the\n"
    "alarm source SOURCE (an item ID): its state, active sub-condition, times,\n"
    "acknowledgement, sub-conditions and the asked attributes.\n"
    "  --attribute ID   an attribute's value as well (0xEA000002 or decimal); repeatable\n"
    "  --wait MS        wait up to MS ms (default 10000) for the condition's first event\n"
    "                   before asking: a server instance that no other client holds starts\n"
    "                   with this run, and its alarms evaluate their first values only after\n"
    "                   their update period. An active or unacknowledged condition answers at\n"
    "                   once.\n";

// The refresh comes before the acknowledgement because the server identifies the occurrence by its
// cookie and active time, and both are taken from the event. Exit status 1 for a condition already
// acknowledged lets a script tell that this run acknowledged nothing.
constexpr const char* kAck =
    "Usage: quorlin ack SOURCE CONDITION [--comment TEXT] [--user NAME] [--wait MS]\n"
    "\n"
    "Acknowledges the condition CONDITION of the alarm source SOURCE: finds its current event\n"
    "(cookie and active time) by a refresh, then acknowledges it. Prints SOURCE CONDITION:\n"
    "acknowledged and then the condition event the acknowledgement brings, as events prints\n"
    "it; a condition that needs no acknowledgement says \"already acknowledged\" and exits\n"
    "with 1.\n"
    "  --comment TEXT   the acknowledgement's comment\n"
    "  --user NAME      the acknowledger (default: the login name)\n"
    "  --wait MS        wait up to MS ms (default 10000) for the condition's first event: a\n"
    "                   server instance that no other client holds starts with this run, and\n"
    "                   its alarms evaluate their first values only after their update period\n";

}  // namespace

const char* UsageText(Command command) {
    // There is no default case: a command added without a case of its own ends up with the general
    // help, just as kNone does.
    switch (command) {
        case Command::kStatus:
            return kStatus;
        case Command::kBrowse:
            return kBrowse;
        case Command::kRead:
            return kRead;
        case Command::kWrite:
            return kWrite;
        case Command::kWatch:
            return kWatch;
        case Command::kCounters:
            return kCounters;
        case Command::kEvents:
            return kEvents;
        case Command::kCondition:
            return kCondition;
        case Command::kAck:
            return kAck;
        case Command::kNone:
            break;
    }
    return kGeneral;
}
