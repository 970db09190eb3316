// quorlin condition: the state of one condition of a source.
#pragma once

#include "tools/quorlin/command_context.h"

ExitStatus RunCondition(const CommandContext& context);
