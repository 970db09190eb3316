// The exit statuses of quorlin.
#pragma once

enum ExitStatus : int {
    kExitOk = 0,        // everything asked for succeeded
    kExitFailed = 1,    // the server answered, but an item, entry or call failed
    kExitUsage = 2,     // the command line is wrong
    kExitNoServer = 3,  // no server could be reached or started
};
