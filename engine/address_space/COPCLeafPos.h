// COPCLeafPos: a browse position over the child leaves of one branch.
#pragma once

#include <string>

#include "common/instance_counter.h"
#include "engine/address_space/COPCMemoryBranch.h"
#include "engine/address_space/COPCMemoryLeaf.h"

// Walks the own child leaves in name order, then the template root's child leaves that no own
// live leaf hides. Deleted leaves are listed (the browser skips them by their flags). The
// position remembers the last name it gave, so the tree may change between calls; each step
// takes the tree lock. Copy a position to clone it.
class COPCLeafPos : private CountedInstance<COPCLeafPos> {
  public:
    explicit COPCLeafPos(ComPtr<COPCMemoryBranch> branch);

    // S_OK and the next child, or S_FALSE at the end (out empty).
    HRESULT Next(ComPtr<COPCMemoryLeaf>& out);
    void Reset();
    const ComPtr<COPCMemoryBranch>& GetBranch() const noexcept { return m_branch; }

  private:
    ComPtr<COPCMemoryBranch> m_branch;
    std::u16string m_last;
    bool m_started = false;
    bool m_inTemplate = false;
};
