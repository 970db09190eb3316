// COPCMemoryBranch: a folder of the address space with its child branches, child leaves and
// template reference; ports and devices are branches that carry their settings.
#pragma once

#include <map>
#include <memory>
#include <string_view>

#include "common/instance_counter.h"
#include "engine/address_space/COPCMemoryNode.h"
#include "engine/address_space/node_names.h"

class PortSettings;
class DeviceSettings;

// Two maps, child branches by name and child leaves by name, so a branch and a leaf may share a
// name. Both use the name ordering of node_names.h with the case rule in force when the branch
// was made. A map's key views the child's own name (renames re-key).
//
// Templates: a branch may refer to a template root. Lookups try the own map first, then the
// template root's own map (one level: a template root's own template is not followed); an own
// live child hides a template child of the same name; enumeration (COPCBranchPos, COPCLeafPos)
// gives the own children first, then the template children that are not hidden.
//
// Deleted children stay in the maps: lookups do not find them (a template child of the name is
// found instead), enumerations list them (browsing skips them by their flags), and adding a new
// child of the same name replaces the deleted one.
//
// The configuration loader calls: Create (ports, devices, folders, template roots and folders),
// SetName, SetNodeNumber, SetNodeFlag, AddBranch / AddLeaf on the parent it found, for ports
// SetPortSettings, for devices SetDeviceSettings, for devices and folders SetTemplate2Offset, and
// COPCAddressSpace::UseTemplate / RegisterTemplate for the template columns.
//
// Locking: the tree lock (COPCMemoryNode::TreeLock) guards everything here.
class COPCMemoryBranch : public COPCMemoryNode, private CountedInstance<COPCMemoryBranch> {
  public:
    explicit COPCMemoryBranch(std::u16string_view name);
    // E_OUTOFMEMORY when the branch cannot be made.
    static HRESULT Create(std::u16string_view name, ComPtr<COPCMemoryBranch>& out);

    // Adds a child that has no parent yet. E_INVALIDARG for null, for a child that already has a
    // parent, or for a branch that is this one or one of its ancestors; OPC_E_DUPLICATENAME when a
    // live child of the same kind has the name; E_OUTOFMEMORY.
    HRESULT AddBranch(COPCMemoryBranch* child);
    HRESULT AddLeaf(COPCMemoryLeaf* child);
    // Takes a child out of its map (it keeps living while referenced); S_FALSE when it is not a
    // child of this branch.
    HRESULT RemoveChild(COPCMemoryNode* child);

    // Child lookup by name, own map first, then the template's. S_OK and a counted reference, or
    // S_FALSE (not found, out empty).
    HRESULT FindBranch(std::u16string_view name, ComPtr<COPCMemoryBranch>& out);
    HRESULT FindLeaf(std::u16string_view name, ComPtr<COPCMemoryLeaf>& out);
    // Numbers of own children, deleted ones included.
    ULONG GetBranchCount() const;
    ULONG GetLeafCount() const;

    // The template root whose children this branch shows (null: none). Set through
    // COPCAddressSpace::UseTemplate; a later call replaces it. E_INVALIDARG for this branch or
    // one of its ancestors (a node cannot show itself).
    HRESULT SetTemplate(COPCMemoryBranch* templateRoot);
    ComPtr<COPCMemoryBranch> GetTemplate() const;
    // Kept with a node that uses a second-family template (Template2Offset).
    void SetTemplate2Offset(LONG offset);
    LONG GetTemplate2Offset() const;

    // A port node carries its port settings, a device node its device settings; the device of
    // an item is the branch on its path that has device settings.
    void SetPortSettings(std::shared_ptr<PortSettings> settings);
    std::shared_ptr<PortSettings> GetPortSettings() const;
    void SetDeviceSettings(std::shared_ptr<DeviceSettings> settings);
    std::shared_ptr<DeviceSettings> GetDeviceSettings() const;

    // NODE_FLAG_VALID plus bits 0x04 and 0x10 ORed over the child leaves, the child branches and
    // the template root, computed on the first request and kept until the tree changes (an
    // added, removed or deleted node, a changed mark or template); 0x40000001 once deleted.
    DWORD GetNodeFlags() override;
    HRESULT DeleteNode(bool recursive, bool markSelf) override;

  protected:
    // Releases the child branches through a per-thread list, so that destroying a chain of any
    // depth takes no stack per level.
    ~COPCMemoryBranch() override;

  private:
    friend class COPCBranchPos;
    friend class COPCLeafPos;
    friend class COPCMemoryNode;

    using BranchMap = std::map<std::u16string_view, ComPtr<COPCMemoryBranch>, NodeNameLess>;
    using LeafMap = std::map<std::u16string_view, ComPtr<COPCMemoryLeaf>, NodeNameLess>;

    template <class Map, class Child>
    HRESULT AddTo(Map& map, Child* child);
    template <class Map, class Child>
    static HRESULT FindIn(COPCMemoryBranch* branch, const Map COPCMemoryBranch::*map,
                          std::u16string_view name, ComPtr<Child>& out);
    // Re-keys a child after its name changed from oldName; see COPCMemoryNode::SetName.
    HRESULT RenameChild(COPCMemoryNode* child, std::u16string_view oldName,
                        std::u16string_view newName);
    // One branch on the stack of the aggregate computation.
    struct AggregateFrame {
        COPCMemoryBranch* branch;
        BranchMap::const_iterator next;  // the next child branch to look at
        bool templateSeen;
        DWORD bits;  // gathered so far
    };
    // Computes and keeps the aggregate of this branch and of every stale branch below it,
    // children before parents, with a stack of its own (the depth of a tree is not bounded
    // here). false when memory ran out; the branches on the stack then keep no aggregate.
    bool ComputeAggregate();
    DWORD LeafBits() const;
    // The next child branch, then the template root, of frame whose aggregate is stale; the
    // bits of the others go into the frame. Null when none is left.
    static COPCMemoryBranch* NextStale(AggregateFrame& frame);
    // The recursive part of DeleteNode, without recursion.
    HRESULT DeleteDescendants();

    BranchMap m_branches;
    LeafMap m_leaves;
    ComPtr<COPCMemoryBranch> m_template;
    std::shared_ptr<PortSettings> m_portSettings;
    std::shared_ptr<DeviceSettings> m_deviceSettings;
    LONG m_template2Offset = 0;
    DWORD m_aggregate = 0;  // valid while m_aggregateEpoch is the tree's current epoch
    ULONG m_aggregateEpoch = 0;
    // The per-thread list of branches that destroyed parents gave up (see the destructor).
    COPCMemoryBranch* m_nextOrphan = nullptr;
    bool m_orphaned = false;
};
