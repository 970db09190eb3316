// The help texts of quorlin and of each of its commands.
#pragma once

#include "tools/quorlin/client_options.h"

// The general help for kNone, else the command's own.
const char* UsageText(Command command);
