// The command-line switches of BrevaneQuorlinRun.
#pragma once

#include "platform/win32/types.h"

enum class CommandLineAction { kRunServer, kRegServer, kUnregServer, kHelp };

// Looks at each token that starts with "-" or "/" (at the start of the text or after a blank or
// tab) and compares the word behind it, up to a blank, a tab or the end, without regard to case
// with "UnregServer" and then "RegServer"; the tokens "--help" and "-h" ask for the usage. The
// first token that matches decides; other tokens are ignored (an activation may pass its own).
// No match: run as the server.
CommandLineAction ParseCommandLine(LPCWSTR commandLine);

// The one-line usage that "--help" prints.
extern const char* const kCommandLineUsage;
