// Parsing of quorlin-probe's options and operands.
#include "tools/quorlin-probe/probe_command_line.h"

#include <cerrno>
#include <cstdlib>

#include "plc/uni_te_requests.h"

namespace probe {

// Turns the argument vector into a CommandLine in two stages. One loop takes the options and sets
// the operands aside, so the two may be mixed in any order; the operands are then checked from
// left to right, since the limits on COUNT and VALUE depend on the INDEX and KIND before them.
// Numeric arguments pass through Number, which applies the range its caller gives. The first bad
// argument ends the parse with a message in error, and fields accepted before it stay set in line.
const char kUsage[] =
    "Usage: quorlin-probe [--baud N] [--parity none|odd|even] [--data-bits 7|8] [--stop-bits 1|2]\n"
    "                     [--station N] [--routing B1,B2,B3,B4,B5] [--frame-mode 0|1]\n"
    "                     [--timeout MS] DEVICE read KIND INDEX [COUNT]\n"
    "       quorlin-probe [OPTIONS] DEVICE write KIND INDEX VALUE [VALUE...]\n"
    "       quorlin-probe --list-ports\n"
    "\n"
    "Reads or writes objects of a TSX-family PLC over a Uni-Telway line, as a polled slave\n"
    "station, with the server's own link and request code and without a configuration file.\n"
    "\n"
    "  DEVICE          a serial device path (/dev/ttyUSB0, a pseudo-terminal) or a port name\n"
    "                  \"COMn:\" (mapped as the server maps it)\n"
    "  KIND            object kind 0 to 17: 0 bits, 1 and 2 words, 3 to 17 the fields of\n"
    "                  timer-like objects (bits: 5, 8, 11, 14, 17)\n"
    "  INDEX, COUNT    first object and number of objects (COUNT default 1)\n"
    "  VALUE           one value per object from INDEX on: words -32768 to 65535, bits 0 or 1;\n"
    "                  only kinds 0, 1, 3, 6, 9, 12 and 15 can be written\n"
    "  --baud N        line speed (default 9600)\n"
    "  --parity P      none, odd or even (default none)\n"
    "  --data-bits N   7 or 8 (default 8)\n"
    "  --stop-bits N   1 or 2 (default 1)\n"
    "  --station N     our slave address on the bus, 0 to 255 (default 1)\n"
    "  --routing LIST  the five routing bytes of the PLC (default 0,0,0,0,0)\n"
    "  --frame-mode M  0 (word blocks of at most 15 objects) or 1 (default 0)\n"
    "  --timeout MS    read and write time-out of one exchange (default 1000)\n"
    "  --list-ports    list the serial devices present (ttyS*, ttyUSB*, ttyACM*) with\n"
    "                  their stable /dev/serial/by-id names, and whether they may be opened\n"
    "  --help          show this text\n"
    "\n"
    "Numbers are decimal or 0x-hex. read prints one line \"<index> <value>\" per object (words\n"
    "as unsigned 16-bit numbers, bits as 0 or 1) and exits 0; write exits 0 when the PLC's\n"
    "answer came. On failure a message on stderr says what failed (no poll, no\n"
    "acknowledgement, no answer, BCC, status, payload size) and the exit status is 1; bad\n"
    "arguments, checked before the device is opened, exit with 2.\n";

namespace {

// Decimal, or hexadecimal after 0x (a leading 0 is not octal).
bool Number(const std::string& text, long min, long max, long* value) {
    // Writes *value even when the result is false, so callers copy it into the command line only
    // after a true result.
    if (text.empty()) return false;
    const bool negative = text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    // More than two characters are required, so a bare "0x" is read in base 10, stops at the x and
    // is refused. "010" gives 10, "0x10" gives 16 and "-0x10" gives -16.
    const bool hex =
        digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    // strtol would itself skip a leading space and take a sign, so "+5", " 5", "--5" and a lone
    // "-" have to be refused here.
    if (digits.empty() || digits[0] == '+' || digits[0] == '-' || digits[0] == ' ') return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success, so a value left
    // from an earlier call would make a good number fail.
    errno = 0;
    *value = std::strtol(text.c_str(), &end, hex ? 16 : 10);
    // *end must be the terminator: "12ms" stops at the m, and "abc" stops at its first character
    // because nothing was converted.
    return errno == 0 && end && *end == 0 && *value >= min && *value <= max;
}

}  // namespace

// VALUEs are appended to line->values and the count is taken from its size, so line has to come in
// freshly constructed.
bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help and the port list end the parse at once, with the operands unchecked and the device
        // left empty. The caller has to test these two flags before it uses the other fields. A
        // bad option further left still wins, because it has already returned false.
        if (arg == "--help" || arg == "-h") {
            line->help = true;
            return true;
        }
        if (arg == "--list-ports") {
            line->listPorts = true;
            return true;
        }
        // Only a double dash marks an option, so a negative VALUE such as -5 becomes an operand. A
        // bare "--" is kept as an operand too.
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            operands.push_back(arg);
            continue;
        }
        // The remaining options all take a value, so this is tested before the name is looked at;
        // an unknown option in last place is therefore reported as needing a value.
        if (i + 1 >= argc) {
            *error = arg + " needs a value";
            return false;
        }
        // The next argument is taken whatever it looks like: "--baud --parity" complains that
        // "--parity" is not a baud rate.
        const std::string v = argv[++i];
        long n = 0;
        // Returns false so that a branch can set the message and leave the parse in one statement.
        auto bad = [&](const char* want) {
            *error = arg + ": \"" + v + "\" is not " + want;
            return false;
        };
        if (arg == "--baud") {
            if (!Number(v, 1, 4000000, &n)) return bad("a baud rate");
            line->baudRate = static_cast<DWORD>(n);
        } else if (arg == "--parity") {
            if (v == "none")
                line->parity = 0;
            else if (v == "odd")
                line->parity = 1;
            else if (v == "even")
                line->parity = 2;
            else
                return bad("none, odd or even");
        } else if (arg == "--data-bits") {
            if (!Number(v, 7, 8, &n)) return bad("7 or 8");
            line->dataBits = static_cast<BYTE>(n);
        } else if (arg == "--stop-bits") {
            if (!Number(v, 1, 2, &n)) return bad("1 or 2");
            line->stopBits = static_cast<BYTE>(n);
        } else if (arg == "--station") {
            if (!Number(v, 0, 255, &n)) return bad("a station address (0 to 255)");
            line->station = static_cast<BYTE>(n);
        } else if (arg == "--routing") {
            size_t start = 0;
            for (int b = 0; b < 5; ++b) {
                const size_t comma = v.find(',', start);
                // The first four bytes must be followed by a comma and the fifth must not, which
                // refuses both short and long lists. In "1,2,3,4" the search at b = 3 finds no
                // comma; in "1,2,3,4,5,6" the one at b = 4 does.
                if ((b < 4) != (comma != std::string::npos))
                    return bad("five bytes B1,B2,B3,B4,B5");
                // Without a comma the length is npos, so substr takes the rest of the text. An
                // empty field, as in "1,,3,4,5", is refused by Number.
                if (!Number(v.substr(start, comma == std::string::npos ? comma : comma - start), 0,
                            255, &n)) {
                    return bad("five bytes B1,B2,B3,B4,B5");
                }
                line->routing[b] = static_cast<BYTE>(n);
                // After the fifth byte comma is npos and this wraps to 0, which does no harm
                // because the loop ends there.
                start = comma + 1;
            }
        } else if (arg == "--frame-mode") {
            if (!Number(v, 0, 1, &n)) return bad("0 or 1");
            line->frameMode = static_cast<WORD>(n);
        } else if (arg == "--timeout") {
            if (!Number(v, 1, 600000, &n)) return bad("a time-out in ms (1 to 600000)");
            line->timeoutMs = static_cast<DWORD>(n);
        } else {
            *error = "unknown option \"" + arg + "\" (see --help)";
            return false;
        }
    }
    // Four is the least either verb can do with: DEVICE, the verb, KIND and INDEX.
    if (operands.size() < 4) {
        *error =
            "want DEVICE read KIND INDEX [COUNT] or DEVICE write KIND INDEX VALUE... (see --help)";
        return false;
    }
    line->device = operands[0];
    const std::string& verb = operands[1];
    if (verb != "read" && verb != "write") {
        *error = "\"" + verb + "\" is neither read nor write";
        return false;
    }
    line->write = verb == "write";
    long n = 0;
    if (!Number(operands[2], 0, 17, &n)) {
        *error = "KIND \"" + operands[2] + "\" is not an object kind (0 to 17)";
        return false;
    }
    line->kind = static_cast<DWORD>(n);
    if (!Number(operands[3], 0, 0xFFFF, &n)) {
        *error = "INDEX \"" + operands[3] + "\" is not an object index (0 to 65535)";
        return false;
    }
    line->index = static_cast<DWORD>(n);
    if (!line->write) {
        if (operands.size() > 5) {
            *error = "read takes at most KIND INDEX COUNT";
            return false;
        }
        // The upper limit is the number of objects left from INDEX on: index 65530 allows up to 6,
        // index 65535 only 1.
        if (operands.size() == 5 &&
            (!Number(operands[4], 1, 0x10000 - static_cast<long>(line->index), &n))) {
            *error = "COUNT \"" + operands[4] + "\" must be 1 or more and stay within index 65535";
            return false;
        }
        // Without a COUNT operand n still holds the index, so the operand count has to be tested
        // again.
        line->count = operands.size() == 5 ? static_cast<DWORD>(n) : 1;
        return true;
    }
    // The kinds listed in the message are plain text and have to be kept in step with
    // HasWriteRequest.
    if (!unite::HasWriteRequest(line->kind)) {
        *error = "kind " + std::to_string(line->kind) +
                 " cannot be written (writable kinds: 0, 1, 3, 6, 9, 12, 15)";
        return false;
    }
    if (operands.size() < 5) {
        *error = "write needs at least one VALUE";
        return false;
    }
    const bool bits = unite::IsBitKind(line->kind);
    for (size_t i = 4; i < operands.size(); ++i) {
        // A word may be typed as signed or unsigned, hence the joined range. The number is stored
        // as typed: -1 stays -1 and does not become 65535.
        if (!Number(operands[i], bits ? 0 : -32768, bits ? 1 : 65535, &n)) {
            *error = "VALUE \"" + operands[i] + "\" is not " +
                     (bits ? "a bit (0 or 1)" : "a 16-bit value");
            return false;
        }
        line->values.push_back(n);
    }
    line->count = static_cast<DWORD>(line->values.size());
    // The sum is one past the last index, so 65536 is still allowed: index 65534 takes two values,
    // and a third is refused.
    if (line->index + line->count > 0x10000) {
        *error = "the values run past index 65535";
        return false;
    }
    return true;
}

}  // namespace probe
