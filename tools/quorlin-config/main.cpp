// quorlin-config FILE: loads a configuration file as the server does and prints what it builds.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ConfigurationPrinter.h"
#include "config/ConfigurationDatabase.h"
#include "platform/opc/hresult_names.h"
#include "platform/win32/codepage.h"

namespace {

// Turns the command line into one file name and a flag, has ConfigurationDatabase build everything
// from that file while a sink collects the loader's messages as text, and then prints either those
// messages alone or the full listing with the messages behind it. The exit status follows the load
// result and not the number of messages, so a load that only produced notes still ends with 0.
// Usage errors and a failed creation go to standard error, so standard output holds only what was
// asked for.
constexpr int kExitLoaded = 0;
constexpr int kExitStoppedEarly = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: quorlin-config [--messages-only] FILE\n"
    "\n"
    "Loads the configuration file FILE as the server does (its extension is replaced by\n"
    "\".txt\") and prints the definitions, the templates, the tree with item IDs, data types,\n"
    "access rights and object counts, and every loader message with its table, row and line.\n"
    "\n"
    "  --messages-only  print only the loader messages (and the warning), one per line\n"
    "  --help           print this text\n"
    "\n"
    "A file that loads without a message but builds nothing (it holds no table rows, for\n"
    "example because no line is exactly \"#\" and a table name) prints a warning.\n"
    "\n"
    "Folders nest at most 64 levels below their device, template folders below their\n"
    "template root; a row that would nest deeper stops the load with a message.\n"
    "\n"
    "Exit status: 0 when the whole file loaded (notes or the warning may have been printed),\n"
    "1 when loading stopped early (the file is missing or a row failed), 2 for a usage error.\n";

const char kNothingLoaded[] =
    "warning: the file holds no table rows, so nothing was loaded (a table starts with a line "
    "that is exactly \"#\" and its name, such as \"#Ports\"; a UTF-16 file needs its "
    "byte-order mark)";

static_assert(kMaxFolderLevels == 64, "the usage text names the folder level limit");

// Formats each message as it arrives, so main can print the list after the tree although the
// messages came during the load.
class PrintingSink : public IConfigurationMessageSink {
  public:
    void OnConfigurationMessage(const ConfigurationMessage& message) override {
        lines.push_back(FormatConfigurationMessage(message));
    }
    std::vector<std::string> lines;
};

// A load without a message that built nothing read no row: a stray file, not an empty plant.
bool LoadedNothing(ConfigurationDatabase& database, const PrintingSink& sink) {
    // A load that reported something has already told the user what happened, so the warning is
    // left out.
    if (!sink.lines.empty()) return false;
    const DefinitionTables d = database.GetDefinitions();
    if (!d.conversions.empty() || !d.signals.empty() || !d.digitalAlarms.empty() ||
        !d.limitAlarms.empty() || !d.parameterSets.empty()) {
        return false;
    }
    // Template roots are asked for apart from the address space root below, so a file that holds
    // only templates still counts as loaded.
    for (TreeTable family : {TreeTable::Template1FoldersRoot, TreeTable::Template2FoldersRoot}) {
        if (!database.GetTreeNodes(family).empty()) return false;
    }
    COPCMemoryBranch& root = *database.GetAddressSpace()->GetRoot();
    return root.GetBranchCount() == 0 && root.GetLeafCount() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool messagesOnly = false;
    const char* file = nullptr;
    // Arguments are taken from left to right and the first decisive one ends the run: "a b --help"
    // stops at b with a usage error, while "--help a b" prints the help and returns 0.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kUsage;
            return kExitLoaded;
        }
        if (std::strcmp(argv[i], "--messages-only") == 0) {
            messagesOnly = true;
        } else if (argv[i][0] == '-' || file) {
            std::cerr << "quorlin-config: unexpected argument \"" << argv[i] << "\"\n" << kUsage;
            return kExitUsage;
        } else {
            file = argv[i];
        }
    }
    if (!file) {
        std::cerr << kUsage;
        return kExitUsage;
    }

    // Declared before the database so that it is destroyed after it; the database is given a
    // pointer to this sink.
    PrintingSink sink;
    ComPtr<ConfigurationDatabase> database;
    // A failure here means there is no database to ask. A load that stopped early passes this
    // check and shows up in GetLoadResult instead, with the part that was built still printable.
    if (FAILED(ConfigurationDatabase::CreateAndLoad(Utf8ToUtf16(file), false, false, database,
                                                    &sink))) {
        std::cerr << "quorlin-config: out of memory\n";
        return kExitStoppedEarly;
    }
    const bool complete = SUCCEEDED(database->GetLoadResult());
    const bool nothing = complete && LoadedNothing(*database, sink);
    if (messagesOnly) {
        // No heading, count or closing line in this mode, so a script can take each output line as
        // a message or the warning.
        for (const std::string& line : sink.lines) std::cout << line << "\n";
        if (nothing) std::cout << kNothingLoaded << "\n";
        return complete ? kExitLoaded : kExitStoppedEarly;
    }

    std::cout << "Configuration: " << file << "\n";
    ConfigurationPrinter printer(*database, std::cout);
    printer.PrintDefinitions();
    printer.PrintTemplates();
    printer.PrintTree();
    std::cout << "Messages: " << sink.lines.size() << "\n";
    for (const std::string& line : sink.lines) std::cout << "  " << line << "\n";
    if (nothing) {
        std::cout << kNothingLoaded << ".\n";
        return kExitLoaded;
    }
    if (complete) {
        std::cout << "Loaded completely.\n";
        return kExitLoaded;
    }
    std::cout << "Loading stopped early: " << DescribeHResult(database->GetLoadResult())
              << "; what is shown above was loaded.\n";
    return kExitStoppedEarly;
}
