// The configuration hint.
#include "tools/quorlin/configuration_hint.h"

#include "host/product_registry.h"
#include "platform/registry/registry.h"

// Looks up the configured file name and builds the advice to choose one; a failed read and an
// empty name are treated alike and both give the hint.
std::string MissingConfigurationHint() {
    std::u16string fileName;
    if (SUCCEEDED(host::ReadConfigurationText(u"FileName", &fileName)) && !fileName.empty()) {
        return "";
    }
    return "quorlin: no configuration file is chosen in the registry store " +
           registry::StorePath() +
           ", so the server has no items; choose one with: QuorlinWinCEAdmin --file PATH";
}
