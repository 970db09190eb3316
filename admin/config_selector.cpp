// The selector's dialog loop.
#include "admin/config_selector.h"

#include "admin/SelectorView.h"
#include "admin/config_selection.h"
#include "platform/registry/registry.h"
#include "platform/win32/codepage.h"
#include "platform/win32/error_text.h"

// Saves a chosen file name and runs the dialog around that step. ChooseConfigFile checks the name
// before it touches the store and returns any failure as text; RunConfigSelector hands that text
// to the next Show, until a save succeeds or the operator cancels.
std::u16string ChooseConfigFile(const std::u16string& fileName) {
    if (std::u16string invalid = CheckConfigFileName(fileName); !invalid.empty()) return invalid;
    const LONG error = SaveConfigSelection(fileName);
    if (error == ERROR_SUCCESS) return {};
    std::string where = registry::StoreProblem();
    if (where.empty()) where = registry::StorePath();
    return Utf8ToUtf16("Cannot save the configuration file name in the registry store " + where +
                       ": " + DescribeWin32Error(static_cast<DWORD>(error)) + ".");
}

int RunConfigSelector(SelectorView& view) {
    const ConfigSelection selection = LoadConfigSelection();
    std::u16string fileName = selection.fileName;
    std::u16string problem;
    // Show overwrites fileName on OK, so after a failed save the operator's own text comes back
    // for correction.
    while (view.Show(fileName, selection.recent, problem)) {
        problem = ChooseConfigFile(fileName);
        if (problem.empty()) return 0;
    }
    return 0;
}
