// The simulated PLC's side of Uni-TE: requests decoded, answers built, faults chosen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/quorlin-plcsim/PlcMemory.h"

namespace plcsim {

enum class FaultType {
    NeverPoll,    // the station is never polled
    NoAck,        // the station's frame is not acknowledged (and not answered)
    BadBcc,       // the answer's BCC is wrong
    ErrorStatus,  // READ_GENERIC-OBJECT answers status (others: negative answer 0xFD)
    WrongSize,    // the answer payload is one byte short
    Slow,         // the answer comes delayMs late
    NoAnswer,     // the request is acknowledged but never answered
    Garbage,      // garbage bytes come before the answer
};

// A fault for a station (-1 any) and, optionally, for the requests that touch one object
// (kind and index; -1 any).
struct Fault {
    FaultType type;
    int station = -1;
    int kind = -1;
    long index = -1;
    DWORD delayMs = 2000;
    BYTE status = 0x05;
};

// "no-ack,station=1,kind=1,index=100,delay=500,status=0x05".
bool ParseFault(const std::string& text, Fault* fault, std::string* error);
const char* FaultName(FaultType type);

// What a request asks for.
struct Request {
    bool valid = false;
    bool write = false;
    DWORD kind = 0;  // the kind's group base for reads (0,1,2,3,6,9,12,15), the kind for writes
    DWORD index = 0;
    DWORD count = 1;
};

// data is a frame's data after LEN (byte 0 = 0x20, bytes 1-5 routing, byte 6 the code).
Request DecodeRequest(const std::vector<BYTE>& data);
bool FaultMatches(const Fault& fault, BYTE station, const Request& request);
// Carries the request out on memory and gives the answer's data (after LEN). Error-status and
// wrong-size faults change the answer here.
std::vector<BYTE> Answer(const std::vector<BYTE>& data, PlcMemory& memory, const Fault* statusFault,
                         bool wrongSize);

}  // namespace plcsim
