// quorlin events: one event subscription, a line per event as the events arrive.
#pragma once

#include "tools/quorlin/command_context.h"

ExitStatus RunEvents(const CommandContext& context);
