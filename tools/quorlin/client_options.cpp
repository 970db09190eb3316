// Parsing of the command line.
#include "tools/quorlin/client_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace {

struct CommandEntry {
    Command command;
    const char* name;
};

// Read in both directions: CommandNamed maps a typed word to its command and CommandName maps back
// for messages. A new command needs its row here to be recognised.
constexpr CommandEntry kCommands[] = {
    {Command::kStatus, "status"}, {Command::kBrowse, "browse"},
    {Command::kRead, "read"},     {Command::kWrite, "write"},
    {Command::kWatch, "watch"},   {Command::kCounters, "counters"},
    {Command::kEvents, "events"}, {Command::kCondition, "condition"},
    {Command::kAck, "ack"},
};

std::optional<Command> CommandNamed(std::string_view name) {
    for (const CommandEntry& entry : kCommands) {
        if (name == entry.name) return entry.command;
    }
    return std::nullopt;
}

// Decimal digits only, up to 32 bits.
bool ParseDword(const std::string& text, DWORD* value) {
    // The digit check has to come first, because strtoull itself accepts leading spaces and a sign
    // and would turn "-1" into a huge number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure. The comparison below catches what fits 64 bits but not 32, such as
    // 4294967296.
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || n > 0xFFFFFFFFull) return false;
    *value = static_cast<DWORD>(n);
    return true;
}

// Decimal, or hexadecimal after "0x", up to 32 bits: category and attribute IDs.
bool ParseId(const std::string& text, DWORD* value) {
    if (!text.starts_with("0x") && !text.starts_with("0X")) return ParseDword(text, value);
    const std::string digits = text.substr(2);
    // At most eight digits keeps the value within 32 bits, so strtoul needs no range check: "0x1F"
    // gives 31, while "0x000000001" is refused for its length, although its value is small.
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    *value = static_cast<DWORD>(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
}

// "simple,tracking,condition" in any order and number, as the OPC event type bits.
bool ParseEventTypes(const std::string& text, DWORD* mask) {
    constexpr std::pair<std::string_view, DWORD> kTypes[] = {
        {"simple", 0x01}, {"tracking", 0x02}, {"condition", 0x04}};
    DWORD result = 0;
    size_t start = 0;
    // The <= lets an empty text or a trailing comma produce one empty word, which matches no type
    // and is refused. For "simple,condition" the first word ends at 6, start becomes 7, the second
    // word ends at 16 and start 17 ends the loop; the mask is 0x01 | 0x04 = 0x05.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view word = std::string_view(text).substr(start, comma - start);
        bool known = false;
        for (const auto& [name, bit] : kTypes) {
            if (word == name) {
                result |= bit;
                known = true;
            }
        }
        if (!known) return false;
        start = comma + 1;
    }
    *mask = result;
    return true;
}

// "LOW-HIGH" with 1 <= LOW <= HIGH <= 1000, the range a subscription's filter takes.
bool ParseSeverityRange(const std::string& text, DWORD* low, DWORD* high) {
    // Splits at the first dash. "100-500" gives 100 and 500; "100-" fails on its empty half and
    // "1-2-3" on the dash left in "2-3".
    const size_t dash = text.find('-');
    if (dash == std::string::npos) return false;
    DWORD l = 0, h = 0;
    if (!ParseDword(text.substr(0, dash), &l) || !ParseDword(text.substr(dash + 1), &h)) {
        return false;
    }
    // Both outputs are written only after this check, so a refused range leaves the caller's
    // limits as they were.
    if (l < 1 || l > h || h > 1000) return false;
    *low = l;
    *high = h;
    return true;
}

bool ParsePercent(const std::string& text, float* value) {
    char* end = nullptr;
    const double n = std::strtod(text.c_str(), &end);
    // An empty text leaves end at the terminator just as a full parse does, hence the separate
    // test. The end test refuses "5%", and isfinite is needed because strtod accepts "nan", for
    // which both range comparisons are false.
    if (text.empty() || *end != '\0' || !std::isfinite(n) || n < 0.0 || n > 100.0) return false;
    *value = static_cast<float>(n);
    return true;
}

// Splits at the first '=', so the value may itself contain one or be empty, but the item may not
// be empty: "A=b=c" writes "b=c" to "A".
bool ParseWrite(const std::string& text, WriteRequest* write) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    *write = {text.substr(0, equals), text.substr(equals + 1)};
    return true;
}

// Walks argv once; each step is a global option, a command option, the command or an argument.
class Parser {
  public:
    // Keeps references to argv and options, so both must outlive the parser. Options are stored as
    // they are read; after a failure the caller's struct can be partly filled.
    Parser(int argc, const char* const* argv, ClientOptions* options)
        : m_argc(argc), m_argv(argv), m_options(*options) {}

    bool Run() {
        bool optionsEnded = false;
        for (m_index = 1; m_index < m_argc; ++m_index) {
            const std::string arg = m_argv[m_index];
            // Only the first "--" is a marker; a later one is an ordinary argument.
            if (!optionsEnded && arg == "--") {
                optionsEnded = true;
            } else if (!optionsEnded && arg.size() > 2 && arg.starts_with("--")) {
                if (!Option(arg)) return false;
            } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
                return Fail("unknown option " + arg);
            } else if (!Argument(arg)) {
                return false;
            }
        }
        // Asking for help skips the completeness checks, so "help read" works without an ITEM.
        return m_options.help || Complete();
    }

    std::string Error() const { return m_error; }

  private:
    bool Fail(const std::string& message) {
        m_error = message;
        return false;
    }

    // "--name value" or "--name=value".
    bool Value(std::string* value) {
        if (m_inline) {
            *value = *m_inline;
            return true;
        }
        // The next word is taken whatever it looks like, so "--filter --json" makes "--json" the
        // filter. Advancing m_index keeps the loop in Run from reading that word again.
        if (m_index + 1 >= m_argc) return Fail(m_name + " needs a value");
        *value = m_argv[++m_index];
        return true;
    }

    // A switch must not be given a value.
    bool Switch(bool* flag) {
        if (m_inline) return Fail(m_name + " takes no value");
        *flag = true;
        return true;
    }

    bool Option(const std::string& arg) {
        // Only the first '=' separates name and value: "--write=A=5" gives the name "--write" and
        // the inline value "A=5", which ParseWrite then splits again.
        const size_t equals = arg.find('=');
        m_name = arg.substr(0, equals);
        // Without the reset, the inline value of an earlier option would be used for one that has
        // none.
        m_inline.reset();
        if (equals != std::string::npos) m_inline = arg.substr(equals + 1);
        if (m_name == "--help") return Switch(&m_options.help);
        if (m_name == "--json") return Switch(&m_options.json);
        if (m_name == "--in-process") return Switch(&m_options.inProcess);
        if (m_name == "--bus") {
            std::string address;
            if (!Value(&address)) return false;
            m_options.bus = address;
            return true;
        }
        // The global names are tried first, so they work on either side of the command; the rest
        // depend on the command already read.
        return CommandOption();
    }

    bool CommandOption() {
        // A command's own option must stand after the command word. Before it the command is still
        // kNone, which falls to the default and gives an unknown option error.
        switch (m_options.command) {
            case Command::kStatus:
                if (m_name == "--ae") return Switch(&m_options.ae);
                break;
            case Command::kBrowse:
                return BrowseOption();
            case Command::kRead:
                if (m_name == "--device") return Switch(&m_options.device);
                break;
            case Command::kWrite:
                if (m_name == "--async") return Switch(&m_options.async);
                break;
            case Command::kWatch:
                return WatchOption();
            case Command::kEvents:
                return EventsOption();
            case Command::kCondition:
                return ConditionOption();
            case Command::kAck:
                return AckOption();
            default:
                break;
        }
        return UnknownOption();
    }

    bool UnknownOption() {
        if (m_options.command == Command::kNone) return Fail("unknown option " + m_name);
        return Fail(std::string(CommandName(m_options.command)) + ": unknown option " + m_name);
    }

    bool BrowseOption() {
        if (m_name == "--flat") return Switch(&m_options.flat);
        if (m_name == "--branches") return Switch(&m_options.branches);
        if (m_name == "--leaves") return Switch(&m_options.leaves);
        if (m_name == "--alarms") return Switch(&m_options.alarms);
        if (m_name == "--recursive") return Switch(&m_options.recursive);
        if (m_name == "--filter") return Value(&m_options.filter);
        return UnknownOption();
    }

    // Each handler returns false with m_error already set, either here or in the helper it calls,
    // so Run simply stops.
    bool WatchOption() {
        std::string value;
        if (m_name == "--rate") return Number(&m_options.rate, "a time in ms");
        if (m_name == "--deadband") {
            if (!Value(&value)) return false;
            if (!ParsePercent(value, &m_options.deadband)) {
                return Fail("--deadband: \"" + value + "\" is not a percentage from 0 to 100");
            }
            return true;
        }
        if (m_name == "--seconds") return Seconds();
        if (m_name == "--write") return Write();
        return UnknownOption();
    }

    // A 32-bit decimal value of the option, with what it is in the error.
    bool Number(DWORD* number, const char* what) {
        std::string value;
        if (!Value(&value)) return false;
        if (!ParseDword(value, number)) return Fail(m_name + ": \"" + value + "\" is not " + what);
        return true;
    }

    // Appends, so repeating the option collects several IDs. ParseId also takes the hexadecimal
    // form that Number refuses.
    bool Id(std::vector<DWORD>* ids, const char* what) {
        std::string value;
        if (!Value(&value)) return false;
        DWORD id = 0;
        if (!ParseId(value, &id)) return Fail(m_name + ": \"" + value + "\" is not " + what);
        ids->push_back(id);
        return true;
    }

    // Goes through a local because the option is a std::optional: "--seconds 0" then stays
    // distinct from no --seconds at all.
    bool Seconds() {
        DWORD seconds = 0;
        if (!Number(&seconds, "a number of seconds")) return false;
        m_options.seconds = seconds;
        return true;
    }

    // Adds to the same list as the arguments of the write command, in command line order.
    bool Write() {
        std::string value;
        WriteRequest write;
        if (!Value(&value)) return false;
        if (!ParseWrite(value, &write)) return Fail("--write: \"" + value + "\" is not ITEM=VALUE");
        m_options.writes.push_back(write);
        return true;
    }

    bool Text(std::vector<std::string>* texts) {
        std::string value;
        if (!Value(&value)) return false;
        texts->push_back(value);
        return true;
    }

    bool EventsOption() {
        std::string value;
        if (m_name == "--seconds") return Seconds();
        if (m_name == "--write") return Write();
        if (m_name == "--refresh") return Switch(&m_options.refresh);
        if (m_name == "--refresh-delay") return Number(&m_options.refreshDelay, "a time in ms");
        // Repeating --types or --severity replaces the earlier value, whereas --category, --area
        // and --source add to their lists.
        if (m_name == "--types") {
            if (!Value(&value)) return false;
            if (!ParseEventTypes(value, &m_options.eventTypes)) {
                return Fail("--types: \"" + value +
                            "\" is not a list of simple, tracking and condition");
            }
            return true;
        }
        if (m_name == "--severity") {
            if (!Value(&value)) return false;
            if (!ParseSeverityRange(value, &m_options.lowSeverity, &m_options.highSeverity)) {
                return Fail("--severity: \"" + value +
                            "\" is not LOW-HIGH with 1 <= LOW <= HIGH <= 1000");
            }
            return true;
        }
        if (m_name == "--category") return Id(&m_options.categories, "a category ID");
        if (m_name == "--area") return Text(&m_options.areas);
        if (m_name == "--source") return Text(&m_options.sources);
        // Like --seconds, --buffer and --max remain unset unless given, so an explicit 0 can be
        // told from a missing option.
        if (m_name == "--buffer") {
            DWORD ms = 0;
            if (!Number(&ms, "a time in ms")) return false;
            m_options.bufferTime = ms;
            return true;
        }
        if (m_name == "--max") {
            DWORD events = 0;
            if (!Number(&events, "a number of events")) return false;
            m_options.maxSize = events;
            return true;
        }
        return UnknownOption();
    }

    bool ConditionOption() {
        if (m_name == "--attribute") return Id(&m_options.attributes, "an attribute ID");
        if (m_name == "--wait") return Number(&m_options.wait, "a time in ms");
        return UnknownOption();
    }

    bool AckOption() {
        if (m_name == "--comment") return Value(&m_options.comment);
        // Kept optional because the ack command falls back to the login name only when no user was
        // given; "--user=" sets an empty user and does not trigger that fallback.
        if (m_name == "--user") {
            std::string user;
            if (!Value(&user)) return false;
            m_options.user = user;
            return true;
        }
        if (m_name == "--wait") return Number(&m_options.wait, "a time in ms");
        return UnknownOption();
    }

    // SOURCE, then CONDITION.
    bool ConditionArgument(const std::string& arg) {
        // Flags rather than empty strings mark what was given, so an empty SOURCE still takes its
        // place and the next argument becomes CONDITION.
        if (!m_sourceGiven) {
            m_sourceGiven = true;
            m_options.source = arg;
        } else if (!m_conditionGiven) {
            m_conditionGiven = true;
            m_options.condition = arg;
        } else {
            return Fail(std::string(CommandName(m_options.command)) +
                        ": takes SOURCE and CONDITION only, \"" + arg + "\" is another");
        }
        return true;
    }

    // The first word that is not an option names the command; what later words mean depends on
    // that command.
    bool Argument(const std::string& arg) {
        if (m_options.command == Command::kNone) return CommandWord(arg);
        switch (m_options.command) {
            case Command::kBrowse:
                if (m_positionGiven)
                    return Fail("browse: one POSITION at most, \"" + arg + "\" is another");
                m_positionGiven = true;
                m_options.position = arg;
                return true;
            case Command::kCounters:
                if (m_patternGiven)
                    return Fail("counters: one PATTERN at most, \"" + arg + "\" is another");
                m_patternGiven = true;
                m_options.pattern = arg;
                return true;
            case Command::kRead:
            case Command::kWatch:
                m_options.items.push_back(arg);
                return true;
            case Command::kWrite: {
                WriteRequest write;
                if (!ParseWrite(arg, &write))
                    return Fail("write: \"" + arg + "\" is not ITEM=VALUE");
                m_options.writes.push_back(write);
                return true;
            }
            case Command::kCondition:
            case Command::kAck:
                return ConditionArgument(arg);
            // Reached for status and events, which work from options alone.
            default:
                return Fail(std::string(CommandName(m_options.command)) +
                            ": takes no argument, \"" + arg + "\" is one");
        }
    }

    bool CommandWord(const std::string& arg) {
        // "help" sets the flag but leaves the command at kNone, so the next word is still read as
        // a command: "help read" ends with help set and kRead. A second "help" is looked up in the
        // table and refused.
        if (arg == "help" && !m_helpWord) {
            m_helpWord = true;
            m_options.help = true;
            return true;
        }
        const std::optional<Command> command = CommandNamed(arg);
        if (!command) return Fail("\"" + arg + "\" is not a command");
        m_options.command = *command;
        return true;
    }

    // Holds the checks that need the whole command line, since options and arguments may come in
    // any order.
    bool Complete() {
        const ClientOptions& o = m_options;
        switch (o.command) {
            case Command::kNone:
                return Fail("no command given");
            case Command::kBrowse:
                if (o.branches && o.leaves)
                    return Fail("browse: --branches and --leaves exclude each other");
                // --alarms and --filter are still allowed with --flat, because BrowseListing
                // applies them to the flat list too.
                if (o.flat && (o.branches || o.leaves || o.recursive)) {
                    return Fail(
                        "browse: --flat lists leaves only and takes no --branches, --leaves or "
                        "--recursive");
                }
                return true;
            case Command::kRead:
                return o.items.empty() ? Fail("read: needs at least one ITEM") : true;
            case Command::kWrite:
                return o.writes.empty() ? Fail("write: needs at least one ITEM=VALUE") : true;
            case Command::kWatch:
                return o.items.empty() ? Fail("watch: needs at least one ITEM") : true;
            case Command::kCondition:
            case Command::kAck:
                // CONDITION is accepted only after SOURCE, so this one flag covers both.
                if (!m_conditionGiven) {
                    return Fail(std::string(CommandName(o.command)) +
                                ": needs SOURCE and CONDITION");
                }
                return true;
            default:
                return true;
        }
    }

    // argv is not copied; m_index is shared between Run and Value, which moves it past a separate
    // value.
    const int m_argc;
    const char* const* m_argv;
    ClientOptions& m_options;
    int m_index = 1;
    std::string m_name;                   // of the option being read
    std::optional<std::string> m_inline;  // its "=value"
    bool m_positionGiven = false;
    bool m_patternGiven = false;
    bool m_sourceGiven = false;
    bool m_conditionGiven = false;
    bool m_helpWord = false;
    std::string m_error;
};

}  // namespace

const char* CommandName(Command command) {
    for (const CommandEntry& entry : kCommands) {
        if (entry.command == command) return entry.name;
    }
    return "";
}

// error is assigned only on failure, so a successful parse leaves the caller's string alone.
bool ParseClientOptions(int argc, const char* const* argv, ClientOptions* options,
                        std::string* error) {
    Parser parser(argc, argv, options);
    if (parser.Run()) return true;
    *error = parser.Error();
    return false;
}
