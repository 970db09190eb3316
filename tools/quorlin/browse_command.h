// quorlin browse: the branches and leaves of the address space.
#pragma once

#include "tools/quorlin/command_context.h"

ExitStatus RunBrowse(const CommandContext& context);
