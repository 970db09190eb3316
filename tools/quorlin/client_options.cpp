// Parsing of the command line.
#include "tools/quorlin/client_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

struct CommandEntry {
    Command command;
    const char* name;
};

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
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || n > 0xFFFFFFFFull) return false;
    *value = static_cast<DWORD>(n);
    return true;
}

bool ParsePercent(const std::string& text, float* value) {
    char* end = nullptr;
    const double n = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(n) || n < 0.0 || n > 100.0) return false;
    *value = static_cast<float>(n);
    return true;
}

bool ParseWrite(const std::string& text, WriteRequest* write) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    *write = {text.substr(0, equals), text.substr(equals + 1)};
    return true;
}

// Walks argv once; each step is a global option, a command option, the command or an argument.
class Parser {
  public:
    Parser(int argc, const char* const* argv, ClientOptions* options)
        : m_argc(argc), m_argv(argv), m_options(*options) {}

    bool Run() {
        bool optionsEnded = false;
        for (m_index = 1; m_index < m_argc; ++m_index) {
            const std::string arg = m_argv[m_index];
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
        const size_t equals = arg.find('=');
        m_name = arg.substr(0, equals);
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
        return CommandOption();
    }

    bool CommandOption() {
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
            case Command::kCondition:
            case Command::kAck:
                return SkipUnavailableOption();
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

    bool WatchOption() {
        std::string value;
        if (m_name == "--rate") {
            if (!Value(&value)) return false;
            if (!ParseDword(value, &m_options.rate))
                return Fail("--rate: \"" + value + "\" is not a time in ms");
            return true;
        }
        if (m_name == "--deadband") {
            if (!Value(&value)) return false;
            if (!ParsePercent(value, &m_options.deadband)) {
                return Fail("--deadband: \"" + value + "\" is not a percentage from 0 to 100");
            }
            return true;
        }
        if (m_name == "--seconds") {
            DWORD seconds = 0;
            if (!Value(&value)) return false;
            if (!ParseDword(value, &seconds))
                return Fail("--seconds: \"" + value + "\" is not a number of seconds");
            m_options.seconds = seconds;
            return true;
        }
        if (m_name == "--write") {
            WriteRequest write;
            if (!Value(&value)) return false;
            if (!ParseWrite(value, &write))
                return Fail("--write: \"" + value + "\" is not ITEM=VALUE");
            m_options.writes.push_back(write);
            return true;
        }
        return UnknownOption();
    }

    // The commands of the alarms side are not there yet: their options are not checked, but one
    // given as "--name value" must not be taken for an argument.
    bool SkipUnavailableOption() {
        if (!m_inline && m_index + 1 < m_argc && m_argv[m_index + 1][0] != '-') ++m_index;
        return true;
    }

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
            case Command::kStatus:
                return Fail("status: takes no argument, \"" + arg + "\" is one");
            default:
                return true;  // the unavailable commands
        }
    }

    bool CommandWord(const std::string& arg) {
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

    bool Complete() {
        const ClientOptions& o = m_options;
        switch (o.command) {
            case Command::kNone:
                return Fail("no command given");
            case Command::kBrowse:
                if (o.branches && o.leaves)
                    return Fail("browse: --branches and --leaves exclude each other");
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
            default:
                return true;
        }
    }

    const int m_argc;
    const char* const* m_argv;
    ClientOptions& m_options;
    int m_index = 1;
    std::string m_name;                   // of the option being read
    std::optional<std::string> m_inline;  // its "=value"
    bool m_positionGiven = false;
    bool m_patternGiven = false;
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

bool ParseClientOptions(int argc, const char* const* argv, ClientOptions* options,
                        std::string* error) {
    Parser parser(argc, argv, options);
    if (parser.Run()) return true;
    *error = parser.Error();
    return false;
}
