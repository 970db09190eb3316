// quorlin status: the status record of the DA server object, or with --ae of the event server.
#pragma once

#include <string>

#include "tools/quorlin/command_context.h"

ExitStatus RunStatus(const CommandContext& context);
ExitStatus RunEventServerStatus(const CommandContext& context);

// The DA server's status record as `quorlin --json status` prints it.
std::string ServerStatusJson(const OPCSERVERSTATUS& status);
