// quorlin status: the status record of the DA server object.
#pragma once

#include "tools/quorlin/command_context.h"

ExitStatus RunStatus(const CommandContext& context);
