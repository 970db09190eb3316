// COPCAddressSpace: item ID resolution, GetItemID, node flags, deletion and the template
// registry of one tree.
#include "engine/address_space/COPCAddressSpace.h"

#include <new>

#include "engine/address_space/node_names.h"
#include "platform/opc/opc_errors.h"

namespace {

// Turns dotted item IDs into paths of counted nodes and back, and keeps the templates that
// branches can share. Walk does the descent for ResolveItemID, ResolveBranch and the last resort
// of GetItemID; ItemIDOf goes the other way, and DeviceNodeOf, PortNodeOf and InheritedFlagOf scan
// a finished path from its end. A template must be registered before UseTemplate can attach it.
// Several methods hold the tree lock while calling others that take it again, so that lock has to
// allow nested use by one thread.
enum class Want { Leaf, Branch, Any };

}  // namespace

// The root starts with a count of 1, which Adopt takes over without adding another. If its
// allocation throws, CreateRefCounted turns that into E_OUTOFMEMORY for callers of Create.
COPCAddressSpace::COPCAddressSpace()
    : m_root(ComPtr<COPCMemoryBranch>::Adopt(new COPCMemoryBranch(u""))) {}

COPCAddressSpace::~COPCAddressSpace() = default;

HRESULT COPCAddressSpace::Create(ComPtr<COPCAddressSpace>& out) {
    return CreateRefCounted(out);
}

ComPtr<COPCMemoryBranch> COPCAddressSpace::GetRoot() const {
    return m_root;
}

LPCWSTR COPCAddressSpace::GetSeparator() {
    // The leading :: selects the free function; without it the method would call itself.
    return ::GetSeparator();
}

LPCWSTR COPCAddressSpace::GetValidCharacters() {
    return GetValidNameCharacters();
}

// Walks text from the root: every name before a "." must be a live child branch; the last name
// is looked up as `want` says (Any: a branch first, then a leaf).
static HRESULT Walk(COPCMemoryBranch* root, std::u16string_view text, Want want, NodePath& path,
                    ComPtr<COPCMemoryNode>& end) {
    path.clear();
    end.Reset();
    path.emplace_back(root);
    ComPtr<COPCMemoryBranch> current(root);
    for (;;) {
        const size_t dot = text.find(kItemIdSeparator);
        // Without a dot, substr(0, npos) yields the whole remaining text, which is the last name.
        const std::u16string_view name = text.substr(0, dot);
        if (dot != std::u16string_view::npos) {
            ComPtr<COPCMemoryBranch> next;
            // A missing child gives S_FALSE, which is a success code, so the test is against S_OK
            // rather than with FAILED.
            if (current->FindBranch(name, next) != S_OK) return OPC_E_UNKNOWNITEMID;
            path.emplace_back(next);
            current = std::move(next);
            text.remove_prefix(dot + 1);
            continue;
        }
        ComPtr<COPCMemoryBranch> branch;
        ComPtr<COPCMemoryLeaf> leaf;
        // For "A.B" with both a branch and a leaf named B under A, Leaf ends at the leaf, while
        // Branch and Any end at the branch.
        if (want != Want::Leaf && current->FindBranch(name, branch) == S_OK) {
            end = branch;
        } else if (want != Want::Branch && current->FindLeaf(name, leaf) == S_OK) {
            end = leaf;
        } else {
            return OPC_E_UNKNOWNITEMID;
        }
        path.emplace_back(end);
        return S_OK;
    }
}

HRESULT COPCAddressSpace::ResolveItemID(std::u16string_view itemId, NodePath& path,
                                        ComPtr<COPCMemoryLeaf>& leaf) {
    leaf.Reset();
    if (itemId.empty()) return OPC_E_INVALIDITEMID;
    try {
        CReadLock lock(COPCMemoryNode::TreeLock());
        ComPtr<COPCMemoryNode> end;
        HRESULT hr = Walk(m_root.Get(), itemId, Want::Leaf, path, end);
        // Walk adds nodes as it goes, so a failure halfway leaves a partial path that must be
        // cleared.
        if (FAILED(hr)) {
            path.clear();
            return hr;
        }
        leaf = end->AsLeaf();
        return S_OK;
    } catch (const std::bad_alloc&) {
        path.clear();
        return E_OUTOFMEMORY;
    }
}

HRESULT COPCAddressSpace::ResolveBranch(std::u16string_view position, NodePath& path) {
    try {
        CReadLock lock(COPCMemoryNode::TreeLock());
        if (position.empty()) {
            path.assign(1, ComPtr<COPCMemoryNode>(m_root));
            return S_OK;
        }
        ComPtr<COPCMemoryNode> end;
        HRESULT hr = Walk(m_root.Get(), position, Want::Branch, path, end);
        if (FAILED(hr)) path.clear();
        return hr;
    } catch (const std::bad_alloc&) {
        path.clear();
        return E_OUTOFMEMORY;
    }
}

std::u16string COPCAddressSpace::ItemIDOf(const NodePath& path) {
    std::u16string id;
    CReadLock lock(COPCMemoryNode::TreeLock());
    // Index 0 is the root, whose empty name is skipped: root, A, B gives "A.B", and a path of just
    // the root gives an empty ID.
    for (size_t i = 1; i < path.size(); ++i) {
        if (i > 1) id.push_back(kItemIdSeparator);
        id += path[i]->GetName();
    }
    return id;
}

ComPtr<COPCMemoryBranch> COPCAddressSpace::DeviceNodeOf(const NodePath& path) {
    // Scanning from the end finds the nearest device. Going by the path rather than parent
    // pointers matters because a template node's parents lie in the template, not under the device
    // that uses it.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        COPCMemoryBranch* branch = (*it)->AsBranch();
        if (branch && branch->GetDeviceSettings()) return branch;
    }
    return nullptr;
}

ComPtr<COPCMemoryBranch> COPCAddressSpace::PortNodeOf(const NodePath& path) {
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        COPCMemoryBranch* branch = (*it)->AsBranch();
        if (branch && branch->GetPortSettings()) return branch;
    }
    return nullptr;
}

bool COPCAddressSpace::InheritedFlagOf(const NodePath& path) {
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        COPCMemoryLeaf* leaf = (*it)->AsLeaf();
        if (leaf ? leaf->GetItemFlag() : (*it)->GetNodeFlag()) return true;
    }
    return false;
}

HRESULT COPCAddressSpace::GetItemID(const NodePath& position, std::u16string_view name,
                                    std::u16string& itemId) {
    if (position.empty() || position.back()->IsLeaf()) return E_INVALIDARG;
    try {
        CReadLock lock(COPCMemoryNode::TreeLock());
        if (name.empty()) {
            itemId = ItemIDOf(position);
            return S_OK;
        }
        COPCMemoryBranch* here = position.back()->AsBranch();
        ComPtr<COPCMemoryBranch> branch;
        ComPtr<COPCMemoryLeaf> leaf;
        ComPtr<COPCMemoryNode> child;
        if (here->FindBranch(name, branch) == S_OK) {
            child = branch;
        } else if (here->FindLeaf(name, leaf) == S_OK) {
            child = leaf;
        }
        if (child) {
            // The child is appended to a copy of the position, so the ID follows the caller's
            // route even when the child came from a template.
            NodePath path = position;
            path.push_back(child);
            itemId = ItemIDOf(path);
            return S_OK;
        }
        NodePath path;
        // The name is now read from the root, and the OPC_E_UNKNOWNITEMID of a failed Walk is
        // replaced by the E_INVALIDARG that GetItemID reports.
        if (FAILED(Walk(m_root.Get(), name, Want::Any, path, child))) return E_INVALIDARG;
        itemId = ItemIDOf(path);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT COPCAddressSpace::GetNodeFlags(NodeHandle node, DWORD* flags) {
    if (!node || !flags) return E_INVALIDARG;
    *flags = node->GetNodeFlags();
    return S_OK;
}

HRESULT COPCAddressSpace::DeleteNode(NodeHandle node, bool recursive, bool markSelf) {
    if (!node) return E_INVALIDARG;
    return node->DeleteNode(recursive, markSelf);
}

HRESULT COPCAddressSpace::RegisterTemplate(std::u16string_view family, LONG templateId,
                                           COPCMemoryBranch* root) {
    if (!root) return E_INVALIDARG;
    try {
        CWriteLock lock(COPCMemoryNode::TreeLock());
        auto it = m_templates.find(family);
        if (it == m_templates.end()) {
            it = m_templates
                     .emplace(std::u16string(family), std::map<LONG, ComPtr<COPCMemoryBranch>>())
                     .first;
        }
        // A repeated identifier replaces the registered root only; branches already attached hold
        // their own reference and keep the earlier one.
        it->second[templateId] = root;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT COPCAddressSpace::FindTemplate(std::u16string_view family, LONG templateId,
                                       ComPtr<COPCMemoryBranch>& root) {
    root.Reset();
    CReadLock lock(COPCMemoryNode::TreeLock());
    auto it = m_templates.find(family);
    if (it == m_templates.end()) return S_FALSE;
    auto found = it->second.find(templateId);
    if (found == it->second.end()) return S_FALSE;
    root = found->second;
    return S_OK;
}

HRESULT COPCAddressSpace::UseTemplate(COPCMemoryBranch* node, std::u16string_view family,
                                      LONG templateId) {
    if (!node) return E_INVALIDARG;
    CWriteLock lock(COPCMemoryNode::TreeLock());
    ComPtr<COPCMemoryBranch> root;
    HRESULT hr = FindTemplate(family, templateId, root);
    // S_FALSE for an unregistered template also leaves here, before the node is touched.
    if (hr != S_OK) return hr;
    // SetTemplate can still fail with E_INVALIDARG, when the root is the node itself or one of its
    // ancestors.
    return node->SetTemplate(root.Get());
}
