// The simulator's command line.
#pragma once

#include <string>
#include <vector>

#include "tools/quorlin-plcsim/PlcSimulator.h"

namespace plcsim {

struct Preset {
    DWORD kind;
    DWORD index;
    WORD value;
};

struct CommandLine {
    Options options;
    std::string device;  // empty: create a pseudo-terminal pair
    std::vector<Preset> presets;
    bool help = false;
};

extern const char kUsage[];

// false with a message that names the bad argument.
bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error);

}  // namespace plcsim
