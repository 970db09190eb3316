// What every command works with: the server object, the command line and the output.
#pragma once

#include "platform/opc/opcda.h"
#include "tools/quorlin/ClientOutput.h"
#include "tools/quorlin/client_options.h"
#include "tools/quorlin/exit_status.h"

struct CommandContext {
    IOPCServer* server;
    const ClientOptions& options;
    ClientOutput& output;
};
