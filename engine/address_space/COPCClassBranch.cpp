// COPCClassBranch: a server-built branch with a visibility value.
#include "engine/address_space/COPCClassBranch.h"

// Extends a memory branch with a visibility value that is set at construction and then read and
// written under the tree lock; it alters no child lookup, only what IsVisible answers.
COPCClassBranch::COPCClassBranch(std::u16string_view name, bool visible)
    : COPCMemoryBranch(name), m_visible(visible) {}

HRESULT COPCClassBranch::Create(std::u16string_view name, bool visible,
                                ComPtr<COPCClassBranch>& out) {
    return CreateRefCounted(out, name, visible);
}

void COPCClassBranch::SetVisible(bool visible) {
    CWriteLock lock(TreeLock());
    m_visible = visible;
}

bool COPCClassBranch::IsVisible() const {
    CReadLock lock(TreeLock());
    return m_visible;
}
