// COPCMemoryNode: names, numbers, marks and the parent link shared by branches and leaves.
#include "engine/address_space/COPCMemoryNode.h"

#include <new>

#include "engine/address_space/COPCMemoryBranch.h"
#include "engine/address_space/COPCMemoryLeaf.h"

namespace {
ULONG g_treeEpoch = 1;  // guarded by the tree lock
}

CriticalSection& COPCMemoryNode::TreeLock() {
    // Never destroyed: nodes held by other static objects may still go at process exit.
    static CriticalSection* lock = new CriticalSection;
    return *lock;
}

void COPCMemoryNode::TreeChangedLocked() noexcept {
    // 0 and ~0 are never current: a new branch starts at 0, a computing one is marked ~0.
    if (++g_treeEpoch == ~0u) g_treeEpoch = 1;
}

ULONG COPCMemoryNode::TreeEpochLocked() noexcept {
    return g_treeEpoch;
}

COPCMemoryNode::COPCMemoryNode(bool isLeaf, std::u16string_view name)
    : m_name(name), m_isLeaf(isLeaf) {}

COPCMemoryNode::~COPCMemoryNode() = default;

COPCMemoryBranch* COPCMemoryNode::AsBranch() noexcept {
    return m_isLeaf ? nullptr : static_cast<COPCMemoryBranch*>(this);
}

COPCMemoryLeaf* COPCMemoryNode::AsLeaf() noexcept {
    return m_isLeaf ? static_cast<COPCMemoryLeaf*>(this) : nullptr;
}

std::u16string COPCMemoryNode::GetName() const {
    CReadLock lock(TreeLock());
    return m_name;
}

HRESULT COPCMemoryNode::SetName(std::u16string_view name) {
    CWriteLock lock(TreeLock());
    if (m_parent) {
        std::u16string old = m_name;  // the parent re-keys from the old to the new name
        return m_parent->RenameChild(this, old, name);
    }
    try {
        m_name.assign(name);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

LONG COPCMemoryNode::GetNodeNumber() const {
    CReadLock lock(TreeLock());
    return m_nodeNumber;
}

void COPCMemoryNode::SetNodeNumber(LONG nodeNumber) {
    CWriteLock lock(TreeLock());
    m_nodeNumber = nodeNumber;
}

bool COPCMemoryNode::GetNodeFlag() const {
    CReadLock lock(TreeLock());
    return m_nodeFlag;
}

void COPCMemoryNode::SetNodeFlag(bool set) {
    CWriteLock lock(TreeLock());
    m_nodeFlag = set;
}

bool COPCMemoryNode::IsInheritedFlagSet() const {
    CReadLock lock(TreeLock());
    for (const COPCMemoryNode* node = this; node; node = node->m_parent) {
        if (node->m_nodeFlag) return true;
    }
    return false;
}

bool COPCMemoryNode::IsDeleted() const {
    CReadLock lock(TreeLock());
    return m_deleted;
}

ComPtr<COPCMemoryBranch> COPCMemoryNode::GetParent() const {
    CReadLock lock(TreeLock());
    if (!m_parent || !m_parent->TryAddRef()) return nullptr;
    return ComPtr<COPCMemoryBranch>::Adopt(m_parent);
}

HRESULT COPCMemoryNode::DeleteNode(bool /*recursive*/, bool markSelf) {
    CWriteLock lock(TreeLock());
    if (markSelf) MarkDeletedLocked();
    return S_OK;
}

void COPCMemoryNode::MarkDeletedLocked() noexcept {
    m_deleted = true;
    m_nodeNumber = -1;
    TreeChangedLocked();
}

void COPCMemoryNode::SetMarkLocked(BYTE mark, bool set) noexcept {
    BYTE marks = set ? static_cast<BYTE>(m_marks | mark) : static_cast<BYTE>(m_marks & ~mark);
    if (marks == m_marks) return;
    m_marks = marks;
    TreeChangedLocked();
}
