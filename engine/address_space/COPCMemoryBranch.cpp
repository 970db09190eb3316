// COPCMemoryBranch: child maps, templated lookup, flag aggregation and subtree deletion.
#include "engine/address_space/COPCMemoryBranch.h"

#include <new>
#include <type_traits>
#include <vector>

#include "engine/address_space/COPCMemoryLeaf.h"
#include "engine/address_space/node_flags.h"
#include "host/server_globals.h"
#include "platform/opc/opc_errors.h"

namespace {

constexpr ULONG kComputing = ~0u;  // marks a branch whose aggregate is being computed

// Child branches given up by destroyed branches, linked through m_nextOrphan, each owning one
// reference. The outermost branch destructor on a thread releases them one by one, so
// destroying a deep chain never nests. Trivially destructible: branches may go at process exit.
thread_local COPCMemoryBranch* t_orphans = nullptr;
thread_local bool t_releasingOrphans = false;

}  // namespace

COPCMemoryBranch::COPCMemoryBranch(std::u16string_view name)
    : COPCMemoryNode(false, name),
      m_branches(NodeNameLess{host::NamesCaseSensitive()}),
      m_leaves(NodeNameLess{host::NamesCaseSensitive()}) {}

COPCMemoryBranch::~COPCMemoryBranch() {
    {
        // Children that outlive this branch (held by a tag's path) must not see a dangling
        // parent. The map keys view the children's names; orphans live on in the list.
        CWriteLock lock(TreeLock());
        for (auto& [name, child] : m_leaves) child->m_parent = nullptr;
        for (auto& [name, child] : m_branches) {
            child->m_parent = nullptr;
            // Already on a list (another thread's, which holds a reference of its own): this
            // reference goes with the map, at most one destructor deeper.
            if (child->m_orphaned) continue;
            child->m_orphaned = true;
            child->m_nextOrphan = t_orphans;
            t_orphans = child.Detach();
        }
    }
    if (t_releasingOrphans) return;
    t_releasingOrphans = true;
    for (;;) {
        COPCMemoryBranch* orphan = nullptr;
        {
            CWriteLock lock(TreeLock());
            if (!(orphan = t_orphans)) break;
            t_orphans = orphan->m_nextOrphan;
            orphan->m_nextOrphan = nullptr;
            orphan->m_orphaned = false;
        }
        orphan->Release();
    }
    t_releasingOrphans = false;
}

HRESULT COPCMemoryBranch::Create(std::u16string_view name, ComPtr<COPCMemoryBranch>& out) {
    return CreateRefCounted(out, name);
}

template <class Map, class Child>
HRESULT COPCMemoryBranch::AddTo(Map& map, Child* child) {
    if (!child) return E_INVALIDARG;
    CWriteLock lock(TreeLock());
    if (child->m_parent) return E_INVALIDARG;
    if constexpr (std::is_same_v<Child, COPCMemoryBranch>) {
        // Only a branch with child branches can be an ancestor of this one; a new branch (what
        // the loader adds) has none, so adding one stays constant time however deep this is.
        if (child == this) return E_INVALIDARG;
        for (COPCMemoryNode* up = m_parent; up && !child->m_branches.empty(); up = up->m_parent) {
            if (up == child) return E_INVALIDARG;
        }
    }
    auto it = map.find(std::u16string_view(child->m_name));
    if (it != map.end()) {
        if (!it->second->m_deleted) return OPC_E_DUPLICATENAME;
        // A new child takes the place of a deleted one of the same name; the key must view the
        // new child's name before the old child may go.
        auto node = map.extract(it);
        ComPtr<Child> old = std::move(node.mapped());
        old->m_parent = nullptr;
        node.mapped() = child;
        node.key() = child->m_name;
        map.insert(std::move(node));
    } else {
        try {
            map.emplace(std::u16string_view(child->m_name), ComPtr<Child>(child));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    child->m_parent = this;
    TreeChangedLocked();
    return S_OK;
}

HRESULT COPCMemoryBranch::AddBranch(COPCMemoryBranch* child) {
    return AddTo(m_branches, child);
}

HRESULT COPCMemoryBranch::AddLeaf(COPCMemoryLeaf* child) {
    return AddTo(m_leaves, child);
}

HRESULT COPCMemoryBranch::RemoveChild(COPCMemoryNode* child) {
    if (!child) return E_INVALIDARG;
    CWriteLock lock(TreeLock());
    if (child->m_parent != this) return S_FALSE;
    auto erase = [&](auto& map) {
        auto it = map.find(std::u16string_view(child->m_name));
        if (it == map.end() || it->second.Get() != child) return false;
        child->m_parent = nullptr;
        auto node = map.extract(it);  // released after the map no longer views its name
        return true;
    };
    bool removed = child->IsLeaf() ? erase(m_leaves) : erase(m_branches);
    if (!removed) return S_FALSE;
    TreeChangedLocked();
    return S_OK;
}

HRESULT COPCMemoryBranch::RenameChild(COPCMemoryNode* child, std::u16string_view oldName,
                                      std::u16string_view newName) {
    auto rename = [&](auto& map) -> HRESULT {
        auto self = map.find(oldName);
        if (self == map.end() || self->second.Get() != child) return E_UNEXPECTED;
        auto other = map.find(newName);
        if (other != map.end() && other != self) {
            if (!other->second->m_deleted) return OPC_E_DUPLICATENAME;
            other->second->m_parent = nullptr;
            auto gone = map.extract(other);  // a deleted child gives way, as in AddTo
        }
        std::u16string name;
        try {
            name.assign(newName);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        auto node = map.extract(self);
        child->m_name.swap(name);
        node.key() = child->m_name;
        map.insert(std::move(node));
        TreeChangedLocked();
        return S_OK;
    };
    return child->IsLeaf() ? rename(m_leaves) : rename(m_branches);
}

template <class Map, class Child>
HRESULT COPCMemoryBranch::FindIn(COPCMemoryBranch* branch, const Map COPCMemoryBranch::*map,
                                 std::u16string_view name, ComPtr<Child>& out) {
    out.Reset();
    CReadLock lock(TreeLock());
    for (COPCMemoryBranch* b : {branch, branch->m_template.Get()}) {
        if (!b) continue;
        const Map& children = b->*map;
        auto it = children.find(name);
        if (it != children.end() && !it->second->m_deleted) {
            out = it->second;
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT COPCMemoryBranch::FindBranch(std::u16string_view name, ComPtr<COPCMemoryBranch>& out) {
    return FindIn(this, &COPCMemoryBranch::m_branches, name, out);
}

HRESULT COPCMemoryBranch::FindLeaf(std::u16string_view name, ComPtr<COPCMemoryLeaf>& out) {
    return FindIn(this, &COPCMemoryBranch::m_leaves, name, out);
}

ULONG COPCMemoryBranch::GetBranchCount() const {
    CReadLock lock(TreeLock());
    return static_cast<ULONG>(m_branches.size());
}

ULONG COPCMemoryBranch::GetLeafCount() const {
    CReadLock lock(TreeLock());
    return static_cast<ULONG>(m_leaves.size());
}

HRESULT COPCMemoryBranch::SetTemplate(COPCMemoryBranch* templateRoot) {
    CWriteLock lock(TreeLock());
    for (COPCMemoryNode* up = this; templateRoot && up; up = up->m_parent) {
        if (up == templateRoot) return E_INVALIDARG;
    }
    m_template = templateRoot;
    TreeChangedLocked();
    return S_OK;
}

ComPtr<COPCMemoryBranch> COPCMemoryBranch::GetTemplate() const {
    CReadLock lock(TreeLock());
    return m_template;
}

void COPCMemoryBranch::SetTemplate2Offset(LONG offset) {
    CWriteLock lock(TreeLock());
    m_template2Offset = offset;
}

LONG COPCMemoryBranch::GetTemplate2Offset() const {
    CReadLock lock(TreeLock());
    return m_template2Offset;
}

void COPCMemoryBranch::SetPortSettings(std::shared_ptr<PortSettings> settings) {
    CWriteLock lock(TreeLock());
    m_portSettings = std::move(settings);
}

std::shared_ptr<PortSettings> COPCMemoryBranch::GetPortSettings() const {
    CReadLock lock(TreeLock());
    return m_portSettings;
}

void COPCMemoryBranch::SetDeviceSettings(std::shared_ptr<DeviceSettings> settings) {
    CWriteLock lock(TreeLock());
    m_deviceSettings = std::move(settings);
}

std::shared_ptr<DeviceSettings> COPCMemoryBranch::GetDeviceSettings() const {
    CReadLock lock(TreeLock());
    return m_deviceSettings;
}

DWORD COPCMemoryBranch::GetNodeFlags() {
    CReadLock lock(TreeLock());
    if (DeletedLocked()) return NODE_FLAG_DELETED_MARK | NODE_FLAG_DELETED;
    // Without memory for the walk both bits are reported: walks then look in too many
    // branches, never in too few.
    if (m_aggregateEpoch != TreeEpochLocked() && !ComputeAggregate())
        return NODE_FLAG_VALID | NODE_FLAG_AGGREGATED;
    return m_aggregate;
}

DWORD COPCMemoryBranch::LeafBits() const {
    DWORD bits = 0;
    for (const auto& [name, leaf] : m_leaves) {
        if ((bits |= leaf->GetNodeFlags() & NODE_FLAG_AGGREGATED) == NODE_FLAG_AGGREGATED) break;
    }
    return bits;
}

COPCMemoryBranch* COPCMemoryBranch::NextStale(AggregateFrame& frame) {
    const ULONG epoch = TreeEpochLocked();
    // A deleted branch adds no bits, nor does one on the stack already (a template cycle).
    auto stale = [&](COPCMemoryBranch* branch) {
        if (branch->m_deleted || branch->m_aggregateEpoch == kComputing) return false;
        if (branch->m_aggregateEpoch != epoch) return true;
        frame.bits |= branch->m_aggregate & NODE_FLAG_AGGREGATED;
        return false;
    };
    const BranchMap& branches = frame.branch->m_branches;
    while (frame.bits != NODE_FLAG_AGGREGATED && frame.next != branches.end()) {
        COPCMemoryBranch* child = (frame.next++)->second.Get();
        if (stale(child)) return child;
    }
    if (frame.templateSeen || frame.bits == NODE_FLAG_AGGREGATED) return nullptr;
    frame.templateSeen = true;
    COPCMemoryBranch* root = frame.branch->m_template.Get();
    return root && stale(root) ? root : nullptr;
}

bool COPCMemoryBranch::ComputeAggregate() {
    std::vector<AggregateFrame> stack;
    try {
        auto enter = [&stack](COPCMemoryBranch* branch) {
            stack.push_back({branch, branch->m_branches.begin(), false, branch->LeafBits()});
            branch->m_aggregateEpoch = kComputing;
        };
        enter(this);
        while (!stack.empty()) {
            if (COPCMemoryBranch* child = NextStale(stack.back())) {
                enter(child);
                continue;
            }
            const AggregateFrame done = stack.back();
            stack.pop_back();
            done.branch->m_aggregate = NODE_FLAG_VALID | done.bits;
            done.branch->m_aggregateEpoch = TreeEpochLocked();
            if (!stack.empty()) stack.back().bits |= done.bits;
        }
        return true;
    } catch (const std::bad_alloc&) {
        for (AggregateFrame& frame : stack) frame.branch->m_aggregateEpoch = 0;
        return false;
    }
}

HRESULT COPCMemoryBranch::DeleteNode(bool recursive, bool markSelf) {
    CWriteLock lock(TreeLock());
    if (recursive) {
        const HRESULT hr = DeleteDescendants();
        if (FAILED(hr)) return hr;
    }
    if (markSelf) MarkDeletedLocked();
    return S_OK;
}

HRESULT COPCMemoryBranch::DeleteDescendants() {
    // Depth first with a stack of its own: each branch's live child branches, then its live
    // leaves, then the branch itself is marked.
    struct Frame {
        COPCMemoryBranch* branch;
        BranchMap::iterator next;
    };
    try {
        std::vector<Frame> stack{{this, m_branches.begin()}};
        while (!stack.empty()) {
            Frame& top = stack.back();
            BranchMap& branches = top.branch->m_branches;
            while (top.next != branches.end() && top.next->second->m_deleted) ++top.next;
            if (top.next != branches.end()) {
                COPCMemoryBranch* child = (top.next++)->second.Get();
                stack.push_back({child, child->m_branches.begin()});
                continue;
            }
            for (auto& [name, leaf] : top.branch->m_leaves) {
                if (leaf->m_deleted) continue;
                const HRESULT hr = leaf->DeleteNode(true, true);
                if (FAILED(hr)) return hr;
            }
            if (top.branch != this) top.branch->MarkDeletedLocked();
            stack.pop_back();
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
