// QuorlinWinCEAdmin: chooses the configuration file the server loads at its next start.
#include <cstdlib>
#include <iostream>

#include "admin/AdminDialog.h"
#include "admin/admin_command_line.h"
#include "admin/config_selector.h"

// Lets the command line decide first and builds the dialog only when it asks for one.
int main(int argc, char** argv) {
    bool showDialog = false;
    const int exitCode = RunAdminCommandLine(argc, argv, std::cout, std::cerr, showDialog);
    if (!showDialog) return exitCode;
    const char* display = std::getenv("DISPLAY");
    // Checked before AdminDialog is constructed, so a session without a display ends with a hint
    // and exit code 1.
    if (display == nullptr || *display == '\0') {
        std::cerr << "QuorlinWinCEAdmin: no display (DISPLAY is not set); use --file PATH or "
                     "--show to work without a window\n";
        return 1;
    }
    AdminDialog dialog;
    return RunConfigSelector(dialog);
}
