// COPCEnumItemID: the item ID enumerator of address-space browsing (BrowseOPCItemIDs).
#pragma once

#include <string>
#include <vector>

#include "common/locks.h"
#include "engine/address_space/COPCAddressSpace.h"
#include "engine/address_space/COPCBranchPos.h"
#include "engine/address_space/COPCLeafPos.h"
#include "host/IServerModule.h"
#include "opcda/IOPCEnumItemIDInternal.h"
#include "platform/com/ComObject.h"
#include "platform/com/IEnumString.h"

// What an enumerator lists, fixed when it is opened.
struct ItemIdBrowse {
    enum class Walk {
        Branches,   // the child branches of the position, by name
        Leaves,     // the child leaves of the position, by name
        AllLeaves,  // every leaf below the position, by full item ID
    };
    Walk walk = Walk::Branches;
    OPCBROWSETYPE filterType = OPC_BRANCH;  // as reported
    std::u16string pattern;                 // empty: every name
    bool alarmSourcesOnly = false;          // node flag 0x10 set (and 0x01 clear)
    bool caseSensitive = false;             // for the pattern
    VARTYPE dataType = VT_EMPTY;            // leaves of this canonical type; VT_EMPTY any
    DWORD accessRights = 0;                 // leaves sharing a right with this mask; 0 any
};

// Walks the tree as it is at each step (the browse positions remember names, not iterators), so
// the tree may change while a client enumerates. Deleted nodes (flag 0x01) are never listed;
// with alarmSourcesOnly only nodes whose flags carry 0x10 are, and a full walk descends only
// into such branches. The pattern applies to the listed text. A full walk steps over a branch
// that is already on its way down (templates can refer to each other).
//
// Every IEnumString method counts its call first. Lock: m_lock guards the walk state.
class COPCEnumItemID : public ComObject<COPCEnumItemID, IEnumString, IOPCEnumItemIDInternal> {
  public:
    // position is the path from the root to the branch the walk starts at.
    COPCEnumItemID(ComPtr<IServerModule> module, NodePath position, ItemIdBrowse browse);

    // Whether anything is left to list, without moving.
    HRESULT HasMore(bool* more);

    // IEnumString.
    HRESULT Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) override;
    HRESULT Skip(ULONG celt) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumString** ppenum) override;

    // IOPCEnumItemIDInternal.
    HRESULT GetBrowseFilter(OPCBROWSETYPE* type, BOOL* alarmSourcesOnly) override;

  private:
    // One branch on the way down: its positions and the item ID text in front of its children.
    struct Frame {
        COPCBranchPos branches;
        COPCLeafPos leaves;
        std::u16string prefix;
        bool leavesDone = false;
    };

    enum class StepResult { Found, Exhausted, Descended };

    void Restart();
    // S_OK and the next text, or S_FALSE at the end; may throw std::bad_alloc.
    HRESULT NextText(std::vector<Frame>& walk, std::u16string& text) const;
    StepResult Step(std::vector<Frame>& walk, std::u16string& text) const;
    bool Selects(COPCMemoryNode& node) const;
    bool SelectsLeaf(COPCMemoryLeaf& leaf, const std::u16string& text) const;
    bool MatchesPattern(const std::u16string& text) const;
    bool OnTheWay(const std::vector<Frame>& walk, const COPCMemoryBranch* branch) const;

    const ComPtr<IServerModule> m_module;
    const NodePath m_position;
    const ItemIdBrowse m_browse;

    CriticalSection m_lock;
    std::vector<Frame> m_walk;
};
