// quorlin-probe's command line.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace probe {

struct CommandLine {
    DWORD baudRate = 9600;
    BYTE parity = 0;  // 0 none, 1 odd, 2 even
    BYTE dataBits = 8;
    BYTE stopBits = 1;
    BYTE station = 1;
    BYTE routing[5] = {0, 0, 0, 0, 0};
    WORD frameMode = 0;
    DWORD timeoutMs = 1000;
    std::string device;
    bool write = false;
    DWORD kind = 0;
    DWORD index = 0;
    DWORD count = 1;
    std::vector<long> values;
    bool help = false;
    bool listPorts = false;
};

extern const char kUsage[];

// false with a message naming the bad argument; what cannot be done (a kind without a write
// request, a bit value other than 0 or 1) is refused here, before any device is opened.
bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error);

}  // namespace probe
