// The entry point of BrevaneQuorlinRun, callable in-process so that tests can run the server.
#pragma once

#include <string>

#include "platform/win32/types.h"

// The command line without the program name (as Windows passes it). Returns the exit code:
// 0 after printing the usage for "--help" or "-h", -1 when COM cannot be initialised, the
// registration result for "RegServer" and "UnregServer", else the result of revoking the class
// objects after the message loop ended.
// The calling thread runs the message loop and receives the quit message.
int QuorlinRunMain(LPCWSTR commandLine);

namespace host {
// The full path of the running executable.
std::u16string ModulePath();
}  // namespace host
