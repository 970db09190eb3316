// quorlin counters: the diagnostic counters published under "__Counters".
#pragma once

#include "tools/quorlin/command_context.h"

ExitStatus RunCounters(const CommandContext& context);
