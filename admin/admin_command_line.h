// The selector's command line: the dialog by default, or a mode without a window.
#pragma once

#include <iosfwd>

// Handles --file PATH, --show and --help and returns the exit code; sets `showDialog` (and
// returns 0) when no option asks for a mode without a window.
int RunAdminCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                        bool& showDialog);
