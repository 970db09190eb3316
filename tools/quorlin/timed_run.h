// How the commands that run for a while (watch, events) pass their time.
#pragma once

#include <functional>
#include <optional>

#include "platform/win32/types.h"
#include "tools/quorlin/command_context.h"

// Waits until done() holds, an interrupt, or (when given) ms milliseconds have passed.
void WaitWhileRunning(std::optional<ULONGLONG> ms, const std::function<bool()>& done);

// Runs for --seconds N, or until interrupted when N is not given, doing the --write requests
// halfway through (without N, once ready() holds); the writes' status.
ExitStatus RunWithWrites(const CommandContext& context, const std::function<bool()>& ready);
