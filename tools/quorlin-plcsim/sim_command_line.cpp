// Parsing of the simulator's options: line framing, stations, memory, faults.
#include "tools/quorlin-plcsim/sim_command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plcsim {

// Turns the argument list into a CommandLine: single-valued options overwrite their defaults,
// while --set, --ramp and --fault append to lists. Numeric options go through Number with their
// own upper limit, --set and --ramp share ObjectAddress, and --fault hands its text to ParseFault.
// Parsing stops at the first bad argument with a message in error; what was stored before it stays
// in line, so a caller must not use line after false. The usage text repeats defaults and ranges
// that live in code, so both have to change together.
const char kUsage[] =
    "Usage: quorlin-plcsim [OPTIONS]\n"
    "\n"
    "A TSX-family PLC behind a Uni-Telway bus master, for tests and demos. It polls the slave\n"
    "stations, answers their Uni-TE requests of all 18 object kinds from an object memory and\n"
    "writes their write requests into it. Without --device it creates a pseudo-terminal pair\n"
    "and prints the slave side's path as the first line of its output; point the server or\n"
    "quorlin-probe at that path. It runs until interrupted (SIGINT or SIGTERM).\n"
    "\n"
    "Line:\n"
    "  --device PATH          use this serial device instead of a pseudo-terminal\n"
    "  --baud N               baud rate for the character-time pacing (default 9600)\n"
    "  --parity none|odd|even (default none)\n"
    "  --data-bits 7|8        (default 8)\n"
    "  --stop-bits 1|2        (default 1)\n"
    "  --no-pacing            send at once instead of holding the line for each byte\n"
    "  --station N            poll slave station N (0 to 255; repeat for several; default 1)\n"
    "  --slot MS              wait after a poll before polling the next station (default 5)\n"
    "  --noise                give other stations turns between the polls of ours: polls of\n"
    "                         other addresses, answered with EOT or left unanswered, and short\n"
    "                         frames to them with their acknowledgements\n"
    "\n"
    "Memory (KIND 0 to 17, INDEX 0 to 65535, numbers in decimal or 0x-hex):\n"
    "  --set KIND:INDEX=VALUE          preset an object (bits: 0 or 1)\n"
    "  --ramp KIND:INDEX[:STEP[:MS]]   add STEP (default 1) every MS ms (default 1000)\n"
    "\n"
    "Faults (repeatable; a fault without station, kind or index applies to every request):\n"
    "  --fault NAME[,station=N][,kind=K][,index=I][,delay=MS][,status=N]\n"
    "      never-poll    the station is never polled\n"
    "      no-ack        the station's request is not acknowledged\n"
    "      bad-bcc       the answer carries a wrong BCC\n"
    "      error-status  READ_GENERIC-OBJECT answers status N (default 5); other requests\n"
    "                    get the negative answer 0xFD\n"
    "      wrong-size    the answer's payload is one byte short\n"
    "      slow          the answer comes MS ms late; the bus is polled meanwhile\n"
    "                    (default 2000)\n"
    "      no-answer     the request is acknowledged but never answered\n"
    "      garbage       garbage bytes come before the answer\n"
    "  kind and index select the requests that touch that object.\n"
    "\n"
    "  --verbose              log each exchange on stderr\n"
    "  --help                 show this text\n";

namespace {

// Decimal, or hexadecimal after 0x (a leading 0 is not octal).
bool Number(const std::string& text, unsigned long max, unsigned long* value) {
    // strtoul accepts a sign and turns "-1" into a huge value without setting errno, so signs are
    // refused before it runs.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // A bare "0x" is too short to count as hexadecimal; it is read as decimal, stops at the x and
    // fails the end check below.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    errno = 0;
    *value = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
    // errno catches overflow and *end catches trailing characters, as in "12ab". *value has been
    // written even when the result is false.
    return errno == 0 && end && *end == 0 && *value <= max;
}

// KIND:INDEX, the first two parts of a memory argument.
bool ObjectAddress(const std::string& text, DWORD* kind, DWORD* index, std::string* rest) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    // The separator stays at the front of rest so that the caller can tell the forms apart:
    // "3:100=7" gives kind 3, index 100 and rest "=7", while "1:50:2:500" leaves ":2:500". Without
    // a second separator rest is empty.
    size_t end = text.find_first_of(":=", colon + 1);
    unsigned long k = 0, i = 0;
    if (!Number(text.substr(0, colon), 17, &k) ||
        !Number(text.substr(colon + 1, end == std::string::npos ? end : end - colon - 1), 0xFFFF,
                &i)) {
        return false;
    }
    *kind = static_cast<DWORD>(k);
    *index = static_cast<DWORD>(i);
    *rest = end == std::string::npos ? "" : text.substr(end);
    return true;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
    bool stationGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument whatever it looks like and moves i past it, so "--device
        // --noise" makes "--noise" the device path. It captures the loop's i by reference for that
        // reason.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        unsigned long n = 0;
        // Parsing goes on after --help, so a bad argument later in the list still makes the whole
        // call fail.
        if (arg == "--help" || arg == "-h") {
            line->help = true;
        } else if (arg == "--no-pacing") {
            line->options.pacing = false;
        } else if (arg == "--noise") {
            line->options.noise = true;
        } else if (arg == "--verbose") {
            line->options.verbose = true;
        } else if (arg == "--device") {
            if (!value(&line->device)) return false;
        } else if (arg == "--baud") {
            if (!value(&v)) return false;
            // Number has no lower limit, so a rate of 0 needs its own test.
            if (!Number(v, 4000000, &n) || n == 0) {
                *error = "--baud: \"" + v + "\" is not a baud rate";
                return false;
            }
            line->options.baudRate = static_cast<DWORD>(n);
        } else if (arg == "--parity") {
            if (!value(&v)) return false;
            if (v == "none")
                line->options.parity = 0;
            else if (v == "odd")
                line->options.parity = 1;
            else if (v == "even")
                line->options.parity = 2;
            else {
                *error = "--parity: want none, odd or even, not \"" + v + "\"";
                return false;
            }
        } else if (arg == "--data-bits" || arg == "--stop-bits") {
            if (!value(&v)) return false;
            const bool data = arg == "--data-bits";
            // Number caps both options at 8; the second test then leaves 7 or 8 data bits and 1 or
            // 2 stop bits.
            if (!Number(v, 8, &n) || (data ? n < 7 : (n < 1 || n > 2))) {
                *error = arg + ": \"" + v + "\" is not allowed";
                return false;
            }
            (data ? line->options.dataBits : line->options.stopBits) = static_cast<BYTE>(n);
        } else if (arg == "--station") {
            if (!value(&v)) return false;
            if (!Number(v, 255, &n)) {
                *error = "--station: \"" + v + "\" is not a station address (0 to 255)";
                return false;
            }
            // The first --station removes the default station 1, and later ones add to the list.
            // "--station 4 --station 7" therefore polls 4 and 7, not 1. Repeated addresses are
            // kept as given.
            if (!stationGiven) line->options.stations.clear();
            stationGiven = true;
            line->options.stations.push_back(static_cast<BYTE>(n));
        } else if (arg == "--slot") {
            if (!value(&v)) return false;
            if (!Number(v, 10000, &n)) {
                *error = "--slot: \"" + v + "\" is not a time in ms";
                return false;
            }
            line->options.slotMs = static_cast<DWORD>(n);
        } else if (arg == "--set") {
            if (!value(&v)) return false;
            Preset p{};
            std::string rest;
            // rest must be checked for emptiness before rest[0] is compared. For "1:100=0x10" it
            // holds "=0x10", and the value starts after the equals sign.
            if (!ObjectAddress(v, &p.kind, &p.index, &rest) || rest.empty() || rest[0] != '=' ||
                !Number(rest.substr(1), 0xFFFF, &n)) {
                *error = "--set: want KIND:INDEX=VALUE, not \"" + v + "\"";
                return false;
            }
            p.value = static_cast<WORD>(n);
            line->presets.push_back(p);
        } else if (arg == "--ramp") {
            if (!value(&v)) return false;
            Ramp r;
            std::string rest;
            bool ok = ObjectAddress(v, &r.kind, &r.index, &rest);
            // With nothing after the index, the step and period keep the defaults from Ramp.
            if (ok && !rest.empty()) {
                // The search starts at 1 to skip the colon that leads rest. For ":5:250" it finds
                // position 2, so the step is the one character "5" and the period is "250".
                const size_t colon = rest.find(':', 1);
                ok = rest[0] == ':' &&
                     Number(rest.substr(1, colon == std::string::npos ? colon : colon - 1), 0xFFFF,
                            &n);
                // n may be meaningless here if the step failed to parse, but ok is false then and
                // r is dropped below.
                r.step = static_cast<WORD>(n);
                if (ok && colon != std::string::npos) {
                    // A period runs from 1 ms to 86400000 ms, which is one day; 0 is refused.
                    ok = Number(rest.substr(colon + 1), 86400000, &n) && n > 0;
                    r.periodMs = static_cast<DWORD>(n);
                }
            }
            if (!ok) {
                *error = "--ramp: want KIND:INDEX[:STEP[:MS]], not \"" + v + "\"";
                return false;
            }
            line->options.ramps.push_back(r);
        } else if (arg == "--fault") {
            if (!value(&v)) return false;
            // The type is only a placeholder, because Fault has no default for it; ParseFault
            // replaces the whole struct once it knows the name.
            Fault f{FaultType::NoAck};
            std::string why;
            if (!ParseFault(v, &f, &why)) {
                *error = "--fault: " + why;
                return false;
            }
            line->options.faults.push_back(f);
        } else {
            *error = "unknown argument \"" + arg + "\" (see --help)";
            return false;
        }
    }
    return true;
}

}  // namespace plcsim
