// quorlin read: item values from the server's cache or from the devices.
#pragma once

#include <string>
#include <vector>

#include "tools/quorlin/command_context.h"

ExitStatus RunRead(const CommandContext& context);

// Adds the items to one group, reads them from source and prints a record or an error line
// for each. A cache read waits (within a bound) until the items have their first values.
ExitStatus ReadItems(const CommandContext& context, const std::vector<std::string>& ids,
                     OPCDATASOURCE source);
