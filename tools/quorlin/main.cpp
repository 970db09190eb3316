// quorlin: the OPC client for people and scripts. It reaches the server through its published
// OPC interfaces only, so what it shows is what any OPC client gets.
#include <cstdio>
#include <string>

#include "tools/quorlin/ClientOutput.h"
#include "tools/quorlin/ServerConnection.h"
#include "tools/quorlin/ack_command.h"
#include "tools/quorlin/browse_command.h"
#include "tools/quorlin/client_options.h"
#include "tools/quorlin/condition_command.h"
#include "tools/quorlin/configuration_hint.h"
#include "tools/quorlin/counters_command.h"
#include "tools/quorlin/events_command.h"
#include "tools/quorlin/exit_status.h"
#include "tools/quorlin/read_command.h"
#include "tools/quorlin/status_command.h"
#include "tools/quorlin/usage_text.h"
#include "tools/quorlin/watch_command.h"
#include "tools/quorlin/write_command.h"

namespace {

// Parses the command line, connects to the server and runs the one command that was asked for,
// whose status becomes the exit code. Usage errors and help end the program before any connection
// is made. The options, output and connection live in main and are lent to the command through a
// CommandContext, so a command must be done with them when it returns.
ExitStatus RunCommand(const CommandContext& context) {
    switch (context.options.command) {
        case Command::kStatus:
            return context.options.ae ? RunEventServerStatus(context) : RunStatus(context);
        case Command::kBrowse:
            return RunBrowse(context);
        case Command::kRead:
            return RunRead(context);
        case Command::kWrite:
            return RunWrite(context);
        case Command::kWatch:
            return RunWatch(context);
        case Command::kCounters:
            return RunCounters(context);
        case Command::kEvents:
            return RunEvents(context);
        case Command::kCondition:
            return RunCondition(context);
        case Command::kAck:
            return RunAck(context);
        default:
            return kExitUsage;
    }
}

int Usage(const std::string& message, Command command) {
    // Points at the help of the command in question when one is known, otherwise at the general
    // help.
    const std::string helpCommand =
        command == Command::kNone ? "quorlin --help"
                                  : std::string("quorlin ") + CommandName(command) + " --help";
    std::fprintf(stderr, "quorlin: %s (see %s)\n", message.c_str(), helpCommand.c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    ClientOptions options;
    std::string error;
    // The command parsed so far is passed along, so an error in its arguments can refer to that
    // command's own help.
    if (!ParseClientOptions(argc, argv, &options, &error)) return Usage(error, options.command);
    // Help is answered before the options are checked against each other, so it works beside a
    // conflicting pair. It goes to stdout with status 0, whereas usage errors go to stderr.
    if (options.help) {
        std::fputs(UsageText(options.command), stdout);
        return kExitOk;
    }
    if (options.inProcess && options.bus) {
        return Usage("--in-process and --bus exclude each other", Command::kNone);
    }
    ClientOutput output(options.json);
    ServerConnection connection;
    if (FAILED(connection.Connect(options, &error))) {
        output.Failure("quorlin: " + error);
        return kExitNoServer;
    }
    // Printed only once the connection stands, and as a note: the command still runs and its
    // status is unaffected.
    if (const std::string hint = MissingConfigurationHint(); !hint.empty()) output.Failure(hint);
    return RunCommand({connection.Server(), options, output, connection.EventServer()});
}
