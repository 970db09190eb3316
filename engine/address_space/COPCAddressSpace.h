// COPCAddressSpace: one server start's tree: its root, the template registry, item IDs and the
// operations the server answers by node handle.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/RefCounted.h"
#include "engine/address_space/COPCMemoryBranch.h"
#include "engine/address_space/COPCMemoryLeaf.h"

// The path of a resolved item: counted references from the root down to the leaf, through the
// nodes it was reached by (a template leaf's path passes through the device that uses the
// template). Holding the path keeps its handles valid.
using NodePath = std::vector<ComPtr<COPCMemoryNode>>;

// The template families, named after their root tables.
inline constexpr std::u16string_view kTemplate1Family = u"Template1FoldersRoot";
inline constexpr std::u16string_view kTemplate2Family = u"Template2FoldersRoot";

// The configuration loader calls: GetRoot (the parent of ports), RegisterTemplate (template
// root rows), FindTemplate (the parent of template folders and root items), UseTemplate
// (devices and folders with a template). Item IDs join the names below the root with ".".
//
// Locking: the tree lock (COPCMemoryNode::TreeLock) guards the registry and every walk.
class COPCAddressSpace : public RefCounted {
  public:
    COPCAddressSpace();
    static HRESULT Create(ComPtr<COPCAddressSpace>& out);

    // The root: a branch with the empty name.
    ComPtr<COPCMemoryBranch> GetRoot() const;

    static LPCWSTR GetSeparator();
    // The same set for branch names and leaf names.
    static LPCWSTR GetValidCharacters();

    // The leaf an item ID names and the path to it. OPC_E_INVALIDITEMID for an empty ID;
    // OPC_E_UNKNOWNITEMID when a name matches no live child or the ID ends at a branch;
    // E_OUTOFMEMORY. A name before a "." is a branch; the last name is a leaf (so a branch and a
    // leaf of one name are both reachable).
    HRESULT ResolveItemID(std::u16string_view itemId, NodePath& path, ComPtr<COPCMemoryLeaf>& leaf);
    // The branch a browse position text names ("" is the root) and the path to it;
    // OPC_E_UNKNOWNITEMID when there is none.
    HRESULT ResolveBranch(std::u16string_view position, NodePath& path);
    // The item ID of a path: the names of its nodes below the root, joined by ".".
    static std::u16string ItemIDOf(const NodePath& path);
    // The device node and the port node a path passes through (the last branch on it with device
    // settings, or port settings); null when there is none. For a template item the device is
    // the one it was reached by.
    static ComPtr<COPCMemoryBranch> DeviceNodeOf(const NodePath& path);
    static ComPtr<COPCMemoryBranch> PortNodeOf(const NodePath& path);
    // The inherited flag along a path: the leaf's ItemFlag, else the NodeFlag of any branch the
    // path passes through. Unlike IsInheritedFlagSet on the leaf (which asks its parents), a
    // template item reached through a device answers with that device's and port's flags.
    static bool InheritedFlagOf(const NodePath& path);
    // IOPCBrowseServerAddressSpace::GetItemID at the branch position ends: an empty name gives
    // the position's own ID; else a child branch of that name, a child leaf of that name, and
    // last the name as a full item ID (of a leaf or a branch). E_INVALIDARG when none exists.
    HRESULT GetItemID(const NodePath& position, std::u16string_view name, std::u16string& itemId);

    // The node flags word of a node (node_flags.h). E_INVALIDARG for a null handle.
    HRESULT GetNodeFlags(NodeHandle node, DWORD* flags);
    // COPCMemoryNode::DeleteNode under the tree write lock. E_INVALIDARG for a null handle.
    HRESULT DeleteNode(NodeHandle node, bool recursive, bool markSelf);

    // Records a template root under its family and identifier (replacing an earlier one).
    HRESULT RegisterTemplate(std::u16string_view family, LONG templateId, COPCMemoryBranch* root);
    // S_OK and the root, or S_FALSE when it is not registered.
    HRESULT FindTemplate(std::u16string_view family, LONG templateId,
                         ComPtr<COPCMemoryBranch>& root);
    // Points node at the registered root (replacing an earlier template): S_OK. When the
    // template is not registered the node keeps what it had: S_FALSE.
    HRESULT UseTemplate(COPCMemoryBranch* node, std::u16string_view family, LONG templateId);

  protected:
    ~COPCAddressSpace() override;

  private:
    ComPtr<COPCMemoryBranch> m_root;
    std::map<std::u16string, std::map<LONG, ComPtr<COPCMemoryBranch>>, std::less<>> m_templates;
};
