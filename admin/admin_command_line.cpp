// Command-line modes of QuorlinWinCEAdmin, for scripts and tests.
#include "admin/admin_command_line.h"

#include <ostream>
#include <string_view>

#include "admin/config_selection.h"
#include "admin/config_selector.h"
#include "platform/win32/codepage.h"

namespace {

// Answers the command line without opening a window, or tells the caller to open the dialog. With
// no arguments only the flag is set; otherwise the first argument picks a mode, which counts only
// with its exact number of arguments. The result is the exit code: 0 when done, 1 when the choice
// could not be saved, 2 for arguments that fit no mode.
constexpr std::string_view kUsage =
    "Usage: QuorlinWinCEAdmin [--file PATH | --show | --help]\n"
    "Chooses the configuration file that the Quorlin server loads at its next start.\n"
    "  (no option)  open the dialog\n"
    "  --file PATH  choose PATH as if typed in the dialog and confirmed with OK\n"
    "  --show       print the current file, then the recent files (oldest first), one per line\n"
    "  --help       print this text\n"
    "The registry store is $QUORLIN_REGISTRY, else $XDG_CONFIG_HOME/quorlin/registry.reg,\n"
    "else ~/.config/quorlin/registry.reg.\n";

}  // namespace

int RunAdminCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                        bool& showDialog) {
    showDialog = false;
    if (argc <= 1) {
        showDialog = true;
        return 0;
    }
    const std::string_view option = argv[1];
    if ((option == "--help" || option == "-h") && argc == 2) {
        out << kUsage;
        return 0;
    }
    if (option == "--show" && argc == 2) {
        // A file name that cannot be read still prints as an empty first line, so the recent files
        // start on the second line in either case.
        const ConfigSelection selection = LoadConfigSelection();
        out << Utf16ToUtf8(selection.fileName) << '\n';
        for (const std::u16string& entry : selection.recent) out << Utf16ToUtf8(entry) << '\n';
        return 0;
    }
    if (option == "--file" && argc == 3) {
        const std::u16string problem = ChooseConfigFile(Utf8ToUtf16(argv[2]));
        if (problem.empty()) return 0;
        err << "QuorlinWinCEAdmin: " << Utf16ToUtf8(problem) << '\n';
        return 1;
    }
    err << "QuorlinWinCEAdmin: cannot use the arguments:";
    for (int i = 1; i < argc; ++i) err << " \"" << argv[i] << '"';
    err << "\n" << kUsage;
    return 2;
}
