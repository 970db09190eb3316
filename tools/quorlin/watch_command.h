// quorlin watch: one active group, a line per item of every data change.
#pragma once

#include "tools/quorlin/command_context.h"

ExitStatus RunWatch(const CommandContext& context);
