// What every command works with: the server objects, the command line and the output.
#pragma once

#include "platform/opc/opcae.h"
#include "platform/opc/opcda.h"
#include "tools/quorlin/ClientOutput.h"
#include "tools/quorlin/client_options.h"
#include "tools/quorlin/exit_status.h"

// Each server object is there when the command needs it (NeedsDataAccess, NeedsEventServer),
// else null.
struct CommandContext {
    IOPCServer* server;
    const ClientOptions& options;
    ClientOutput& output;
    IOPCEventServer* eventServer = nullptr;
};
