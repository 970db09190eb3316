// The address tree.
#include "tools/quorlin-ua-feed/AddressTree.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "tools/quorlin-ua-feed/FeedProtocol.h"
#include "tools/quorlin/AddressBrowser.h"
#include "tools/quorlin/ClientGroup.h"
#include "tools/quorlin/json_writer.h"
#include "tools/quorlin/value_text.h"

namespace {

// Items per AddItems call, so one huge tree does not make one huge message.
constexpr size_t kValidateBatch = 500;

struct Leaf {
    std::string name;
    std::string itemId;
    VARTYPE type = VT_EMPTY;
    DWORD rights = 0;
    HRESULT error = S_OK;
};

struct Node {
    std::string name;
    std::optional<std::string> itemId;
    std::vector<Node> branches;
    std::vector<Leaf> leaves;
};

HRESULT Walk(AddressBrowser& browser, Node& node) {
    const std::string position = node.itemId.value_or("");
    std::vector<BrowseEntry> leaves, branches;
    HRESULT hr = browser.List(OPC_LEAF, "", position, &leaves);
    if (SUCCEEDED(hr)) hr = browser.List(OPC_BRANCH, "", position, &branches);
    if (FAILED(hr)) return hr;
    for (BrowseEntry& e : leaves) {
        Leaf& leaf = node.leaves.emplace_back();
        leaf.name = std::move(e.name);
        leaf.itemId = std::move(e.itemId);
    }
    for (BrowseEntry& e : branches) {
        Node& branch = node.branches.emplace_back();
        branch.name = std::move(e.name);
        branch.itemId = std::move(e.itemId);
        if (FAILED(hr = browser.Down(branch.name)) || FAILED(hr = Walk(browser, branch)) ||
            FAILED(hr = browser.Up())) {
            return hr;
        }
    }
    return S_OK;
}

void CollectLeaves(Node& node, std::vector<Leaf*>* leaves) {
    for (Leaf& leaf : node.leaves) leaves->push_back(&leaf);
    for (Node& branch : node.branches) CollectLeaves(branch, leaves);
}

// The server does not implement ValidateItems: AddItems on an inactive group answers the same
// types and rights without polling anything, and the group goes with its items.
HRESULT Validate(IOPCServer* server, Node& root) {
    std::vector<Leaf*> leaves;
    CollectLeaves(root, &leaves);
    if (leaves.empty()) return S_OK;
    ClientGroup group;
    HRESULT hr = group.Create(server, {.active = false});
    if (FAILED(hr)) return hr;
    for (size_t first = 0; first < leaves.size(); first += kValidateBatch) {
        const size_t end = std::min(leaves.size(), first + kValidateBatch);
        std::vector<std::string> ids;
        for (size_t i = first; i < end; ++i) ids.push_back(leaves[i]->itemId);
        hr = group.AddItems(ids);
        // A refused call still answers every leaf; only a lost server ends the browse.
        if (feed::IsConnectionLost(hr)) return hr;
        const std::vector<GroupItem>& items = group.Items();
        for (size_t i = first; i < end; ++i) {
            const GroupItem& item = items[items.size() - (end - i)];
            leaves[i]->error = item.error;
            leaves[i]->type = item.canonical;
            leaves[i]->rights = item.rights;
        }
    }
    return S_OK;
}

std::string LeafJson(const Leaf& leaf) {
    const bool valid = SUCCEEDED(leaf.error);
    return json::Object()
        .String("name", leaf.name)
        .String("itemId", leaf.itemId)
        .String("type", VarTypeName(valid ? leaf.type : VT_EMPTY))
        .Unsigned("rights", valid ? leaf.rights : 0)
        .Raw("error", feed::ResultJson(leaf.error))
        .Text();
}

std::string NodeJson(const Node& node) {
    std::string branches = "[", leaves = "[";
    for (const Node& branch : node.branches) {
        branches += (branches.size() > 1 ? "," : "") + NodeJson(branch);
    }
    for (const Leaf& leaf : node.leaves) leaves += (leaves.size() > 1 ? "," : "") + LeafJson(leaf);
    return json::Object()
        .String("name", node.name)
        .Raw("itemId", node.itemId ? json::Quote(*node.itemId) : json::Null())
        .Raw("branches", branches + "]")
        .Raw("leaves", leaves + "]")
        .Text();
}

}  // namespace

HRESULT BrowseAddressTree(IOPCServer* server, std::string* rootJson) {
    AddressBrowser browser;
    HRESULT hr = browser.Open(server);
    if (SUCCEEDED(hr)) hr = browser.MoveTo("");
    Node root;
    if (SUCCEEDED(hr)) hr = Walk(browser, root);
    if (SUCCEEDED(hr)) hr = Validate(server, root);
    if (SUCCEEDED(hr)) *rootJson = NodeJson(root);
    return hr;
}
