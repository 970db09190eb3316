// quorlin-plcsim: a PLC and Uni-Telway bus master on a pseudo-terminal or a serial device.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "tools/quorlin-plcsim/sim_command_line.h"

namespace {
// Runs the bus simulator as a command-line program: it parses the arguments, stores the preset
// objects, opens the line, starts the bus loop and then sleeps until SIGINT or SIGTERM sets the
// flag declared here. The line's path goes to stdout for scripts to read, while errors and the
// closing counters go to stderr. The exit code is 2 for bad arguments, 1 when the line cannot be
// opened and 0 otherwise.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
    plcsim::CommandLine line;
    std::string error;
    if (!plcsim::ParseCommandLine(argc, argv, &line, &error)) {
        std::fprintf(stderr, "quorlin-plcsim: %s\n", error.c_str());
        return 2;
    }
    if (line.help) {
        std::fputs(plcsim::kUsage, stdout);
        return 0;
    }
    plcsim::Simulator simulator(line.options);
    for (const plcsim::Preset& p : line.presets) simulator.Memory().Set(p.kind, p.index, p.value);
    if (line.device.empty()) {
        std::string path;
        if (!simulator.OpenPseudoTerminal(&path, &error)) {
            std::fprintf(stderr, "quorlin-plcsim: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    } else if (!simulator.OpenDevice(line.device, &error)) {
        std::fprintf(stderr, "quorlin-plcsim: %s\n", error.c_str());
        return 1;
    } else {
        std::printf("%s\n", line.device.c_str());
    }
    // Stdout to a pipe is fully buffered, so without this flush a parent process waiting for the
    // path would see nothing until exit.
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    simulator.Start();
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    simulator.Stop();
    const plcsim::Counters& c = simulator.Stats();
    std::fprintf(stderr, "quorlin-plcsim: %lu polls, %lu requests, %lu answers\n", c.polls.load(),
                 c.requests.load(), c.answers.load());
    return 0;
}
