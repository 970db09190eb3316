// COPCBranchPos: a browse position over the child branches of one branch.
#pragma once

#include <string>

#include "common/instance_counter.h"
#include "engine/address_space/COPCMemoryBranch.h"

// Walks the own child branches in name order, then the template root's child branches that no
// own live branch hides. Deleted branches are listed (the browser skips them by their flags).
// The position remembers the last name it gave, not a map iterator, so the tree may change
// between calls; each step takes the tree lock. Copy a position to clone it.
class COPCBranchPos : private CountedInstance<COPCBranchPos> {
  public:
    explicit COPCBranchPos(ComPtr<COPCMemoryBranch> branch);

    // S_OK and the next child, or S_FALSE at the end (out empty).
    HRESULT Next(ComPtr<COPCMemoryBranch>& out);
    void Reset();
    const ComPtr<COPCMemoryBranch>& GetBranch() const noexcept { return m_branch; }

  private:
    ComPtr<COPCMemoryBranch> m_branch;
    std::u16string m_last;
    bool m_started = false;
    bool m_inTemplate = false;
};
