// COPCEnumItemID: the walk over the address space and the IEnumString methods.
#include "opcda/COPCEnumItemID.h"

#include <algorithm>

#include "common/out_of_memory.h"
#include "engine/address_space/node_flags.h"
#include "opcda/call_counters.h"
#include "opcda/match_pattern.h"
#include "platform/com/task_allocator.h"

namespace {

// Enumerates the names or item IDs found from a starting branch, as the filters in m_browse allow.
// The walk is a stack of frames, one for each branch entered, holding a leaf cursor, a branch
// cursor and the prefix for its texts. NextText repeats Step on the innermost frame until a text
// turns up or the stack is empty; Next, Skip and HasMore all rely on it. Restart rebuilds the
// stack for the constructor and Reset, and m_lock guards it between calls.
LPOLESTR CopyText(const std::u16string& text) {
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!copy) return nullptr;
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    return copy;
}

void FreeTexts(LPOLESTR* texts, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        CoTaskMemFree(texts[i]);
        texts[i] = nullptr;
    }
}

}  // namespace

COPCEnumItemID::COPCEnumItemID(ComPtr<IServerModule> module, NodePath position, ItemIdBrowse browse)
    : m_module(std::move(module)), m_position(std::move(position)), m_browse(std::move(browse)) {
    Restart();
}

void COPCEnumItemID::Restart() {
    // The path must not be empty, and its last node must be a branch: the walk starts there.
    ComPtr<COPCMemoryBranch> branch(m_position.back()->AsBranch());
    std::u16string prefix;
    if (m_browse.walk == ItemIdBrowse::Walk::AllLeaves && m_position.size() > 1)
        prefix = COPCAddressSpace::ItemIDOf(m_position) + u".";
    m_walk.clear();
    m_walk.push_back(Frame{COPCBranchPos(branch), COPCLeafPos(branch), std::move(prefix)});
}

HRESULT COPCEnumItemID::HasMore(bool* more) {
    return GuardOutOfMemory([&] {
        CReadLock guard(m_lock);
        // Looking ahead on a copy leaves the real walk where it is, so a read lock is enough.
        std::vector<Frame> walk = m_walk;
        std::u16string text;
        *more = NextText(walk, text) == S_OK;
        return S_OK;
    });
}

HRESULT COPCEnumItemID::NextText(std::vector<Frame>& walk, std::u16string& text) const {
    while (!walk.empty()) {
        switch (Step(walk, text)) {
            case StepResult::Found:
                return S_OK;
            case StepResult::Exhausted:
                // The innermost branch is used up; the frame below it resumes where its own
                // cursors stopped.
                walk.pop_back();
                break;
            case StepResult::Descended:
                break;
        }
    }
    return S_FALSE;
}

// One step in the innermost branch: its leaves first, then its branches (listed, or entered by
// a full walk).
COPCEnumItemID::StepResult COPCEnumItemID::Step(std::vector<Frame>& walk,
                                                std::u16string& text) const {
    Frame& frame = walk.back();
    if (m_browse.walk != ItemIdBrowse::Walk::Branches && !frame.leavesDone) {
        ComPtr<COPCMemoryLeaf> leaf;
        while (frame.leaves.Next(leaf) == S_OK) {
            std::u16string candidate = frame.prefix + leaf->GetName();
            if (SelectsLeaf(*leaf, candidate)) {
                text = std::move(candidate);
                return StepResult::Found;
            }
        }
        // Remembered in the frame, so that coming back from a child branch goes straight on to the
        // next branch.
        frame.leavesDone = true;
    }
    if (m_browse.walk == ItemIdBrowse::Walk::Leaves) return StepResult::Exhausted;
    ComPtr<COPCMemoryBranch> branch;
    while (frame.branches.Next(branch) == S_OK) {
        // A rejected branch is passed over with everything below it. With alarmSourcesOnly, a full
        // walk thus reaches a leaf only through branches that carry the alarm source flag
        // themselves.
        if (!Selects(*branch)) continue;
        if (m_browse.walk == ItemIdBrowse::Walk::Branches) {
            std::u16string name = branch->GetName();
            // The pattern is tested on branches only when they are listed; a full walk enters them
            // regardless and tests each leaf's prefixed text.
            if (!MatchesPattern(name)) continue;
            text = std::move(name);
            return StepResult::Found;
        }
        // Entering a branch that is already on the stack would loop without end. Only the current
        // path is checked, so a branch reachable by two separate routes is walked twice.
        if (OnTheWay(walk, branch.Get())) continue;
        // With prefix "Plant." and branch "Line1" the new prefix is "Plant.Line1.", so a leaf
        // "Temp" comes out as "Plant.Line1.Temp".
        std::u16string prefix = frame.prefix + branch->GetName() + u".";
        // The push may move the stack's storage and invalidate frame, so the prefix is built first
        // and frame is not used afterwards.
        walk.push_back(Frame{COPCBranchPos(branch), COPCLeafPos(branch), std::move(prefix)});
        return StepResult::Descended;
    }
    return StepResult::Exhausted;
}

bool COPCEnumItemID::Selects(COPCMemoryNode& node) const {
    const DWORD flags = node.GetNodeFlags();
    if (flags & NODE_FLAG_DELETED) return false;
    return !m_browse.alarmSourcesOnly || (flags & NODE_FLAG_ALARM_SOURCE) != 0;
}

bool COPCEnumItemID::SelectsLeaf(COPCMemoryLeaf& leaf, const std::u16string& text) const {
    if (!Selects(leaf)) return false;
    // VT_EMPTY turns the type filter off; otherwise the canonical type must match exactly.
    if (m_browse.dataType != VT_EMPTY && leaf.GetCanonicalDataType() != m_browse.dataType)
        return false;
    // Zero turns this filter off; otherwise one common bit is enough. A filter of 3 accepts a leaf
    // with rights 1, since 1 & 3 is 1.
    if (m_browse.accessRights != 0 && (leaf.GetAccessRights() & m_browse.accessRights) == 0)
        return false;
    return MatchesPattern(text);
}

bool COPCEnumItemID::MatchesPattern(const std::u16string& text) const {
    return m_browse.pattern.empty() || MatchPattern(text, m_browse.pattern, m_browse.caseSensitive);
}

bool COPCEnumItemID::OnTheWay(const std::vector<Frame>& walk,
                              const COPCMemoryBranch* branch) const {
    return std::any_of(walk.begin(), walk.end(), [branch](const Frame& frame) {
        return frame.branches.GetBranch().Get() == branch;
    });
}

HRESULT COPCEnumItemID::Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) {
    m_module->IncrementCounter(da_counter::EnumItemIdNext);
    if (pceltFetched) *pceltFetched = 0;
    // The count may be left out only when exactly one text is asked for, as the result code then
    // tells whether it was delivered.
    if (!rgelt || (!pceltFetched && celt != 1)) return E_INVALIDARG;
    CWriteLock guard(m_lock);
    // Declared outside the try block so that the handler knows how many texts to free.
    ULONG n = 0;
    try {
        // The walk moves on only once every text has been handed out.
        std::vector<Frame> walk = m_walk;
        std::u16string text;
        for (; n < celt && NextText(walk, text) == S_OK; ++n) {
            rgelt[n] = CopyText(text);
            if (!rgelt[n]) {
                // Entry n is already null from the failed copy, so only the n texts before it need
                // freeing.
                FreeTexts(rgelt, n);
                return NoteIfOutOfMemory(E_OUTOFMEMORY);
            }
        }
        m_walk = std::move(walk);
    } catch (const std::bad_alloc&) {
        FreeTexts(rgelt, n);
        return NoteIfOutOfMemory(E_OUTOFMEMORY);
    }
    if (pceltFetched) *pceltFetched = n;
    return n == celt ? S_OK : S_FALSE;
}

HRESULT COPCEnumItemID::Skip(ULONG celt) {
    m_module->IncrementCounter(da_counter::EnumItemIdSkip);
    return GuardOutOfMemory([&] {
        CWriteLock guard(m_lock);
        ULONG n = 0;
        // Each text is built and then dropped: skipping has to apply the same filters as Next to
        // count the same entries.
        std::u16string text;
        while (n < celt && NextText(m_walk, text) == S_OK) ++n;
        return n == celt ? S_OK : S_FALSE;
    });
}

HRESULT COPCEnumItemID::Reset() {
    m_module->IncrementCounter(da_counter::EnumItemIdReset);
    return GuardOutOfMemory([&] {
        CWriteLock guard(m_lock);
        Restart();
        return S_OK;
    });
}

HRESULT COPCEnumItemID::Clone(IEnumString** ppenum) {
    m_module->IncrementCounter(da_counter::EnumItemIdClone);
    if (!ppenum) return E_INVALIDARG;
    *ppenum = nullptr;
    ComPtr<COPCEnumItemID> clone;
    HRESULT hr = CreateComObject(clone, m_module, m_position, m_browse);
    if (FAILED(hr)) return NoteIfOutOfMemory(hr);
    hr = GuardOutOfMemory([&] {
        CReadLock guard(m_lock);
        // The constructor set the clone to the start; this moves it to the current place. Nobody
        // else has the clone yet, so only this object's lock is taken.
        clone->m_walk = m_walk;
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    *ppenum = clone.Detach();
    return S_OK;
}

HRESULT COPCEnumItemID::GetBrowseFilter(OPCBROWSETYPE* type, BOOL* alarmSourcesOnly) {
    if (!type || !alarmSourcesOnly) return E_INVALIDARG;
    *type = m_browse.filterType;
    *alarmSourcesOnly = m_browse.alarmSourcesOnly ? TRUE : FALSE;
    return S_OK;
}
