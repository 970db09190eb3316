// Uni-TE requests on the simulated PLC: decoding, memory access, answers, fault matching.
#include "tools/quorlin-plcsim/sim_protocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plcsim {

namespace {

// Decodes Uni-TE requests, carries them out on the object memory and builds the answer data; it
// also parses faults and matches them to requests. DecodeRequest reduces each known code to a
// kind, an index and a count, and leaves valid false for unknown or short requests. Answer and
// FaultMatches both work from that form. Answer does not choose faults itself: it takes a status
// fault and a wrong-size flag from its caller. Nothing is kept between calls except in the
// PlcMemory passed in.
constexpr BYTE kPositiveWriteAnswer = 0xFE;
constexpr BYTE kNegativeAnswer = 0xFD;
// LEN is one byte: 8 header bytes of a 0x66 answer leave room for 123 words.
constexpr DWORD kMaxAnswerWords = 123;

// Words travel low byte first: bytes 0x34 0x12 give 0x1234. A word that does not fit wholly in the
// data reads as 0.
WORD WordAt(const std::vector<BYTE>& d, size_t at) {
    return at + 1 < d.size() ? static_cast<WORD>(d[at] | (d[at + 1] << 8)) : 0;
}

void PutWord(std::vector<BYTE>& d, WORD v) {
    d.push_back(static_cast<BYTE>(v));
    d.push_back(static_cast<BYTE>(v >> 8));
}

// Types 1, 2 and 3 give kinds 9, 12 and 15. The 0 for other types lets callers use the result as a
// test.
DWORD GenericBase(BYTE type) {
    return type >= 1 && type <= 3 ? 9 + 3u * (type - 1) : 0;
}

// Kinds 0 to 2 are each their own base; from 3 on they form groups of three, so 5 gives 3 and 17
// gives 15.
DWORD BaseOf(DWORD kind) {
    return kind <= 2 ? kind : 3 * (kind / 3);
}

// Decimal, or hexadecimal after 0x.
bool ParseNumber(const std::string& text, long* value) {
    // A minus sign gets through here; ParseFault refuses negative values itself.
    if (text.empty() || text[0] == ' ' || text[0] == '+') return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text.c_str(), &end, hex ? 16 : 10);
    return errno == 0 && end && *end == 0;
}

}  // namespace

const char* FaultName(FaultType type) {
    switch (type) {
        case FaultType::NeverPoll:
            return "never-poll";
        case FaultType::NoAck:
            return "no-ack";
        case FaultType::BadBcc:
            return "bad-bcc";
        case FaultType::ErrorStatus:
            return "error-status";
        case FaultType::WrongSize:
            return "wrong-size";
        case FaultType::Slow:
            return "slow";
        case FaultType::NoAnswer:
            return "no-answer";
        case FaultType::Garbage:
            return "garbage";
    }
    return "?";
}

bool ParseFault(const std::string& text, Fault* fault, std::string* error) {
    size_t comma = text.find(',');
    const std::string name = text.substr(0, comma);
    bool known = false;
    // The loop relies on Garbage being the last enumerator and on FaultName knowing each type; a
    // type added after it would not be found.
    for (int t = 0; t <= static_cast<int>(FaultType::Garbage); ++t) {
        if (name == FaultName(static_cast<FaultType>(t))) {
            *fault = Fault{static_cast<FaultType>(t)};
            known = true;
        }
    }
    if (!known) {
        *error = "unknown fault \"" + name + "\"";
        return false;
    }
    // Each pass takes the text between two commas. In "slow,station=2,delay=500" comma is 4 and
    // next is 14, so the item is the 9 characters "station=2". A trailing comma gives an empty
    // item, which is refused for lacking an equals sign.
    while (comma != std::string::npos) {
        const size_t next = text.find(',', comma + 1);
        const std::string item =
            text.substr(comma + 1, next == std::string::npos ? next : next - comma - 1);
        comma = next;
        const size_t eq = item.find('=');
        long value = 0;
        if (eq == std::string::npos || !ParseNumber(item.substr(eq + 1), &value) || value < 0) {
            *error = "bad fault setting \"" + item + "\" (want name=number)";
            return false;
        }
        const std::string key = item.substr(0, eq);
        // The range is part of each condition, so a known key with a value out of range falls
        // through to the error at the end.
        if (key == "station" && value <= 255) {
            fault->station = static_cast<int>(value);
        } else if (key == "kind" && value <= 17) {
            fault->kind = static_cast<int>(value);
        } else if (key == "index" && value <= 0xFFFF) {
            fault->index = value;
        } else if (key == "delay") {
            fault->delayMs = static_cast<DWORD>(value);
        } else if (key == "status" && value >= 1 && value <= 255) {
            fault->status = static_cast<BYTE>(value);
        } else {
            *error = "bad fault setting \"" + item + "\"";
            return false;
        }
    }
    return true;
}

Request DecodeRequest(const std::vector<BYTE>& d) {
    Request r;
    // The short requests keep their index in bytes 8 and 9, hence the minimum of ten bytes.
    if (d.size() < 10 || d[0] != 0x20) return r;
    r.index = WordAt(d, 8);
    switch (d[6]) {
        case 0x00:
            r.kind = 0;
            r.valid = true;
            break;
        case 0x09:
            r.kind = 3;
            r.valid = true;
            break;
        case 0x0B:
            r.kind = 6;
            r.valid = true;
            break;
        case 0x36:
            // Byte 8 selects the kind here, so the index moves to bytes 10 and 11 and replaces the
            // one read above.
            if (d.size() < 14 || (d[8] != 0x68 && d[8] != 0x69)) break;
            r.kind = d[8] == 0x68 ? 1 : 2;
            r.index = WordAt(d, 10);
            r.count = WordAt(d, 12);
            r.valid = true;
            break;
        case 0x82:
            if (d.size() < 15 || !GenericBase(d[9])) break;
            r.kind = GenericBase(d[9]);
            r.index = WordAt(d, 10);
            r.valid = true;
            break;
        case 0x10:
            // The initializers follow the field order valid, write, kind, index, count. The value
            // is byte 10, so eleven bytes are needed.
            r = Request{d.size() >= 11, true, 0, WordAt(d, 8), 1};
            break;
        case 0x37:
            if (d.size() < 14 || d[8] != 0x68) break;
            r = Request{true, true, 1, WordAt(d, 10), WordAt(d, 12)};
            // The values follow the 14 leading bytes, two per word: a count of 3 needs 20 bytes.
            r.valid = d.size() >= 14 + 2 * static_cast<size_t>(r.count);
            break;
        case 0x17:
        case 0x19:
            r = Request{d.size() >= 12, true, d[6] == 0x17 ? 3u : 6u, WordAt(d, 8), 1};
            break;
        case 0x83:
            if (d.size() < 16 || !GenericBase(d[9])) break;
            r = Request{true, true, GenericBase(d[9]), WordAt(d, 10), 1};
            break;
        default:
            break;
    }
    return r;
}

bool FaultMatches(const Fault& fault, BYTE station, const Request& request) {
    if (fault.station >= 0 && fault.station != station) return false;
    // A fault limited to neither kind nor index also applies to requests that could not be
    // decoded.
    if (fault.kind < 0 && fault.index < 0) return true;
    if (!request.valid) return false;
    // Reads carry only the group's base, so both sides are reduced to it; a fault on kind 4 thus
    // matches a read of kind 3.
    if (fault.kind >= 0 && BaseOf(static_cast<DWORD>(fault.kind)) != BaseOf(request.kind)) {
        return false;
    }
    if (fault.index < 0) return true;
    // A bit read returns 16 bits although its count is 1. A read at index 32 therefore matches a
    // fault on index 40, but not one on 48.
    const DWORD span = request.kind == 0 && !request.write ? 16 : request.count;
    const DWORD at = static_cast<DWORD>(fault.index);
    // The first comparison must come first, since the unsigned subtraction would wrap for an index
    // below the request's.
    return at >= request.index && at - request.index < span;
}

std::vector<BYTE> Answer(const std::vector<BYTE>& d, PlcMemory& memory, const Fault* statusFault,
                         bool wrongSize) {
    // The answer repeats the request's five routing bytes, with 0 for those a short request lacks.
    std::vector<BYTE> a = {0x20};
    for (size_t i = 1; i <= 5; ++i) a.push_back(i < d.size() ? d[i] : 0);
    const Request r = DecodeRequest(d);
    const bool generic = !d.empty() && d.size() > 6 && d[6] == 0x82;
    // This test precedes the write branch, so a refused write leaves the memory untouched. Only
    // the generic read has a status byte to carry the fault; other requests are refused outright.
    if (!r.valid || (statusFault && !generic) ||
        (!r.write && (r.kind == 1 || r.kind == 2) && (r.count == 0 || r.count > kMaxAnswerWords))) {
        a.push_back(kNegativeAnswer);
        return a;
    }
    // The six bytes so far plus the answer code make 7, the length that the wrong-size cut at the
    // end must not go below.
    const size_t header = a.size() + 1;
    if (r.write) {
        if (r.kind == 0) {
            memory.Set(0, r.index, d[10] ? 1 : 0);
        } else {
            // Values start at byte 14 for kind 1 and the generic kinds, and at byte 10 for kinds 3
            // and 6.
            const size_t at = r.kind == 1 ? 14 : r.kind >= 9 ? 14 : 10;
            for (DWORD i = 0; i < r.count; ++i) {
                memory.Set(r.kind, r.index + i, WordAt(d, at + 2 * i));
            }
        }
        a.push_back(kPositiveWriteAnswer);
        return a;
    }
    switch (r.kind) {
        case 0: {
            a.push_back(0x30);
            // The lowest index goes to bit 0 of the first byte: for a read at 32, object 33 is bit
            // 1 of byte 0 and object 40 is bit 0 of byte 1.
            for (DWORD byte = 0; byte < 2; ++byte) {
                BYTE bits = 0;
                for (DWORD b = 0; b < 8; ++b) {
                    if (memory.Get(0, r.index + 8 * byte + b))
                        bits = static_cast<BYTE>(bits | (1u << b));
                }
                a.push_back(bits);
            }
            break;
        }
        case 1:
        case 2:
            a.push_back(0x66);
            a.push_back(0x07);
            for (DWORD i = 0; i < r.count; ++i) PutWord(a, memory.Get(r.kind, r.index + i));
            break;
        case 3:
        case 6:
            a.push_back(r.kind == 3 ? 0x39 : 0x3B);
            for (BYTE b : memory.ObjectRecord(r.kind, r.index)) a.push_back(b);
            break;
        // Only bases 9, 12 and 15 get here. DecodeRequest has checked the length for them, so d[9]
        // exists.
        default: {
            a.push_back(0xB2);
            const BYTE echo[] = {
                0x07, 0x81, d[9], static_cast<BYTE>(r.index), static_cast<BYTE>(r.index >> 8),
                0x00};
            for (BYTE b : echo) a.push_back(b);
            // A status fault changes just this byte; the object's record still follows it.
            a.push_back(statusFault ? statusFault->status : 0);
            for (BYTE b : memory.ObjectRecord(r.kind, r.index)) a.push_back(b);
            break;
        }
    }
    // Writes and refusals have returned already, so only read answers are shortened.
    if (wrongSize && a.size() > header) a.pop_back();
    return a;
}

}  // namespace plcsim
