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
    "  --messages-only  print only the loader messages, one per line\n"
    "  --help           print this text\n"
    "\n"
    "Folders nest at most 64 levels below their device, template folders below their\n"
    "template root; a row that would nest deeper stops the load with a message.\n"
    "\n"
    "Exit status: 0 when the whole file loaded (notes may have been printed), 1 when loading\n"
    "stopped early (the file is missing or a row failed), 2 for a usage error.\n";

static_assert(kMaxFolderLevels == 64, "the usage text names the folder level limit");

class PrintingSink : public IConfigurationMessageSink {
  public:
    void OnConfigurationMessage(const ConfigurationMessage& message) override {
        lines.push_back(FormatConfigurationMessage(message));
    }
    std::vector<std::string> lines;
};

}  // namespace

int main(int argc, char** argv) {
    bool messagesOnly = false;
    const char* file = nullptr;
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

    PrintingSink sink;
    ComPtr<ConfigurationDatabase> database;
    if (FAILED(ConfigurationDatabase::CreateAndLoad(Utf8ToUtf16(file), false, false, database,
                                                    &sink))) {
        std::cerr << "quorlin-config: out of memory\n";
        return kExitStoppedEarly;
    }
    const bool complete = SUCCEEDED(database->GetLoadResult());
    if (messagesOnly) {
        for (const std::string& line : sink.lines) std::cout << line << "\n";
        return complete ? kExitLoaded : kExitStoppedEarly;
    }

    std::cout << "Configuration: " << file << "\n";
    ConfigurationPrinter printer(*database, std::cout);
    printer.PrintDefinitions();
    printer.PrintTemplates();
    printer.PrintTree();
    std::cout << "Messages: " << sink.lines.size() << "\n";
    for (const std::string& line : sink.lines) std::cout << "  " << line << "\n";
    if (complete) {
        std::cout << "Loaded completely.\n";
        return kExitLoaded;
    }
    std::cout << "Loading stopped early: " << DescribeHResult(database->GetLoadResult())
              << "; what is shown above was loaded.\n";
    return kExitStoppedEarly;
}
