// The serial devices present on this machine, for tools that help choose a port.
#pragma once

#include <string>
#include <vector>

struct SerialPortEntry {
    std::string path;               // /dev/ttyUSB0
    std::vector<std::string> byId;  // its stable names in serial/by-id, sorted
    std::string problem;            // why it cannot be opened here, or empty
};

// USB adapters (ttyUSB*, ttyACM*) and the on-board ports (ttyS*) that have a UART behind them,
// found in devDir (normally /dev), sorted by path, each with the by-id names that lead to it.
std::vector<SerialPortEntry> ListSerialPorts(const std::string& devDir = "/dev");
