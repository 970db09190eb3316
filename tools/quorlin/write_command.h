// quorlin write: values written to items, synchronously or through IOPCAsyncIO2.
#pragma once

#include <vector>

#include "tools/quorlin/client_options.h"
#include "tools/quorlin/command_context.h"

ExitStatus RunWrite(const CommandContext& context);

// Writes each request synchronously through a group of its own and prints "ITEM: done" or the
// error line for each; the watch command's --write goes this way.
ExitStatus WriteItems(const CommandContext& context, const std::vector<WriteRequest>& writes,
                      bool async);
