// quorlin ack: acknowledges one condition of a source.
#pragma once

#include "tools/quorlin/command_context.h"

ExitStatus RunAck(const CommandContext& context);
