// The counters command.
#include "tools/quorlin/counters_command.h"

#include "platform/opc/hresult_names.h"
#include "tools/quorlin/AddressBrowser.h"
#include "tools/quorlin/read_command.h"
#include "tools/quorlin/wildcard.h"

namespace {

// Finds the readable items below this branch, narrows them by the user's pattern and hands the
// rest to ReadItems. RunCounters moves the browser to the branch first, since CollectLeaves lists
// from the current browse position and moves it while it recurses. The leaves are all collected
// before the pattern is applied, so a browse failure is told apart from a pattern that matches
// nothing.
constexpr const char* kCountersBranch = "__Counters";

// Every readable leaf below the browse position, depth first ("_ClearCounters" is write-only).
HRESULT CollectLeaves(AddressBrowser& browser, const std::string& positionId,
                      std::vector<std::string>* ids) {
    std::vector<BrowseEntry> entries;
    HRESULT hr = browser.List(OPC_LEAF, "", positionId, &entries, OPC_READABLE);
    if (FAILED(hr)) return hr;
    for (const BrowseEntry& leaf : entries) ids->push_back(leaf.itemId);
    hr = browser.List(OPC_BRANCH, "", positionId, &entries);
    for (size_t i = 0; SUCCEEDED(hr) && i < entries.size(); ++i) {
        // Each Down is paired with an Up after the recursion, so the next sibling's name is
        // resolved from the same parent. On a failure the loop stops at once and the position is
        // left where it was.
        hr = browser.Down(entries[i].name);
        if (SUCCEEDED(hr)) hr = CollectLeaves(browser, entries[i].itemId, ids);
        if (SUCCEEDED(hr)) hr = browser.Up();
    }
    return hr;
}

// The pattern names the part below "__Counters.", or the whole item ID when it starts so.
bool Selected(const std::string& pattern, const std::string& itemId) {
    // The prefix with its dot decides which form the pattern has. For the item "__Counters.Reads",
    // both "Reads" and "__Counters.Reads" select it: the first is compared with the ID after its
    // 11-character prefix, the second with the whole ID.
    const std::string prefix = std::string(kCountersBranch) + ".";
    if (pattern.empty() || MatchesWildcard(prefix + "*", pattern)) {
        return pattern.empty() || MatchesWildcard(pattern, itemId);
    }
    return itemId.starts_with(prefix) && MatchesWildcard(pattern, itemId.substr(prefix.size()));
}

}  // namespace

ExitStatus RunCounters(const CommandContext& context) {
    AddressBrowser browser;
    std::vector<std::string> leaves;
    HRESULT hr = browser.Open(context.server);
    if (SUCCEEDED(hr)) hr = browser.MoveTo(kCountersBranch);
    if (SUCCEEDED(hr)) hr = CollectLeaves(browser, kCountersBranch, &leaves);
    if (FAILED(hr)) {
        context.output.Failure(std::string("quorlin: counters: no \"") + kCountersBranch +
                               "\" branch to browse (the server publishes it when its settings "
                               "CreateCounters and ShowCounters are 1): error " +
                               DescribeHResult(hr));
        return kExitFailed;
    }
    std::vector<std::string> selected;
    for (const std::string& id : leaves) {
        if (Selected(context.options.pattern, id)) selected.push_back(id);
    }
    // Also reached when the branch exists but has no readable leaves.
    if (selected.empty()) {
        context.output.Failure("quorlin: counters: no counter matches \"" +
                               context.options.pattern + "\"");
        return kExitFailed;
    }
    // The counters are computed when read: read them at the source, not from a polled cache.
    return ReadItems(context, selected, OPC_DS_DEVICE);
}
