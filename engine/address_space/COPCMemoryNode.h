// COPCMemoryNode: the common base of the address-space nodes (name, number, marks, parent).
#pragma once

#include <string>
#include <string_view>

#include "common/instance_counter.h"
#include "common/locks.h"
#include "engine/RefCounted.h"

class COPCMemoryBranch;
class COPCMemoryLeaf;

// A node handle is the node's address. It stays valid while someone holds a counted reference
// to the node; a tag holds its whole path (NodePath), so the handles of its path stay valid.
class COPCMemoryNode;
using NodeHandle = COPCMemoryNode*;

// Locking: one process-wide critical section, TreeLock(), guards every node of every tree: names,
// parents, child maps, template references, marks, flags and every leaf setting. Each public
// method takes it (CReadLock to look, CWriteLock to change; both exclusive, re-entrant), so
// callers need not, but may hold it across several calls. Lock order: the tree lock before a
// tag's or a signal's own lock.
//
// Errors are HRESULTs; only the members that return text by value (GetName, and GetItemText,
// ItemIDOf elsewhere) may throw std::bad_alloc, for the interface boundary to catch.
//
// Ownership: a branch holds counted references to its children; a child keeps a plain pointer to
// its parent, which the parent clears when it lets the child go or is destroyed.
class COPCMemoryNode : public RefCounted, private CountedInstance<COPCMemoryNode> {
  public:
    static CriticalSection& TreeLock();

    bool IsLeaf() const noexcept { return m_isLeaf; }
    // This node as a branch or a leaf; null when it is the other kind.
    COPCMemoryBranch* AsBranch() noexcept;
    COPCMemoryLeaf* AsLeaf() noexcept;

    std::u16string GetName() const;
    // Renames the node; under a parent it moves to its new key. OPC_E_DUPLICATENAME when a live
    // sibling of the same kind already has the name (the node keeps its old name).
    HRESULT SetName(std::u16string_view name);

    // The 32-bit number of the configuration row (NodeNumber); -1 once deleted.
    LONG GetNodeNumber() const;
    void SetNodeNumber(LONG nodeNumber);

    // The node's own inherited flag (NodeFlag of ports, devices, folders, template folders).
    bool GetNodeFlag() const;
    void SetNodeFlag(bool set);
    // Whether the inherited flag holds here: the own flag, else the parent's answer; a node
    // without a parent (the root, a template root) answers no. Leaves answer ItemFlag first.
    virtual bool IsInheritedFlagSet() const;

    bool IsDeleted() const;
    // The node flags word (node_flags.h).
    virtual DWORD GetNodeFlags() = 0;

    // The branch that holds this node in one of its maps; null for a root.
    ComPtr<COPCMemoryBranch> GetParent() const;

    // Under the tree write lock: with recursive, first deletes every own child that is not yet
    // deleted (recursively, marking them), stopping at the first failure; then with markSelf
    // marks this node deleted and sets its NodeNumber to -1. Deleted nodes stay in their
    // parents' maps (lookups and browsing skip them). A branch's template children are shared
    // and never deleted through it. Deleting a leaf tells its deletion listeners.
    virtual HRESULT DeleteNode(bool recursive, bool markSelf);

  protected:
    COPCMemoryNode(bool isLeaf, std::u16string_view name);
    ~COPCMemoryNode() override;

    // Unlocked accessors for the engine's own classes, which hold the tree lock.
    const std::u16string& NameLocked() const noexcept { return m_name; }
    COPCMemoryBranch* ParentLocked() const noexcept { return m_parent; }
    bool DeletedLocked() const noexcept { return m_deleted; }
    void MarkDeletedLocked() noexcept;
    BYTE MarksLocked() const noexcept { return m_marks; }
    void SetMarkLocked(BYTE mark, bool set) noexcept;
    // Every change that can alter a node flags word moves the tree epoch on; a branch keeps its
    // aggregate only while the epoch it was computed at is current.
    static void TreeChangedLocked() noexcept;
    static ULONG TreeEpochLocked() noexcept;

  private:
    friend class COPCMemoryBranch;

    std::u16string m_name;
    COPCMemoryBranch* m_parent = nullptr;
    LONG m_nodeNumber = 0;
    bool m_isLeaf;
    bool m_deleted = false;
    bool m_nodeFlag = false;
    BYTE m_marks = 0;  // NODE_FLAG_BACKGROUND and NODE_FLAG_ALARM_SOURCE of a leaf
};
