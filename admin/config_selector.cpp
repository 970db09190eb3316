// The selector's dialog loop.
#include "admin/config_selector.h"

#include <vector>

#include "admin/SelectorView.h"
#include "admin/config_selection.h"
#include "platform/registry/registry.h"
#include "platform/win32/codepage.h"

namespace {

const char* Describe(LONG error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
            return "access is denied (the store is read-only)";
        case ERROR_WRITE_PROTECT:
            return "the store is on a read-only file system";
        case ERROR_BADDB:
            return "the store file cannot be parsed";
        case ERROR_OUTOFMEMORY:
        case ERROR_NOT_ENOUGH_MEMORY:
            return "out of memory";
        default:
            return "the store cannot be written";
    }
}

}  // namespace

std::u16string ChooseConfigFile(const std::u16string& fileName,
                                const std::vector<std::u16string>& recent) {
    if (std::u16string invalid = CheckConfigFileName(fileName); !invalid.empty()) return invalid;
    const LONG error = SaveConfigSelection(fileName, recent);
    if (error == ERROR_SUCCESS) return {};
    std::string reason = registry::StoreProblem();
    if (reason.empty()) reason = registry::StorePath() + ": " + Describe(error);
    return Utf8ToUtf16("Cannot save the configuration file name in the registry store " + reason +
                       " (error " + std::to_string(error) + ").");
}

int RunConfigSelector(SelectorView& view) {
    const ConfigSelection selection = LoadConfigSelection();
    std::u16string fileName = selection.fileName;
    std::u16string problem;
    while (view.Show(fileName, selection.recent, problem)) {
        problem = ChooseConfigFile(fileName, selection.recent);
        if (problem.empty()) return 0;
    }
    return 0;
}
