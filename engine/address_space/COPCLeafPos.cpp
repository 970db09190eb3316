// COPCLeafPos: steps through the child leaves of a branch and its template.
#include "engine/address_space/COPCLeafPos.h"

#include <new>

#include "engine/address_space/COPCMemoryLeaf.h"
#include "engine/address_space/browse_cursor.h"

// Steps through a branch's leaves one call at a time, keeping its place as a name between calls; a
// null branch simply yields S_FALSE.
COPCLeafPos::COPCLeafPos(ComPtr<COPCMemoryBranch> branch) : m_branch(std::move(branch)) {}

HRESULT COPCLeafPos::Next(ComPtr<COPCMemoryLeaf>& out) {
    out.Reset();
    if (!m_branch) return S_FALSE;
    CReadLock lock(COPCMemoryNode::TreeLock());
    // The template is fetched anew under the lock at each step, so one attached between calls is
    // seen by the next.
    const COPCMemoryBranch* templ = m_branch->m_template.Get();
    try {
        return engine::NextChild(m_branch->m_leaves, templ ? &templ->m_leaves : nullptr, m_last,
                                 m_started, m_inTemplate, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void COPCLeafPos::Reset() {
    m_last.clear();
    m_started = false;
    m_inTemplate = false;
}
