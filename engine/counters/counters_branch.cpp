// The "__Counters" branch builder.
#include "engine/counters/counters_branch.h"

#include <utility>

#include "engine/address_space/COPCClassBranch.h"
#include "engine/counters/COPCCounterLeaf.h"

namespace {

using Range = std::pair<DWORD, DWORD>;  // first and last ID

// One branch of the tree and the counter IDs it shows. Entries of ranges past rangeCount are
// zero-filled and would read as counter ID 0, so rangeCount has to match the pairs given; four is
// the most a branch can have.
struct BranchLayout {
    const char16_t* name;
    int rangeCount;
    Range ranges[4];
};

// clang-format off
const BranchLayout kBranches[] = {
    {u"OPC_AE_calls",         1, {{0, 43}}},
    {u"OPC_DA_calls",         4, {{44, 77}, {90, 148}, {78, 89}, {149, 156}}},
    {u"Performance_counters", 1, {{157, 157}}},
    {u"Internal_counters",    1, {{158, 190}}},
    {u"CPP_object_counters",  1, {{191, 232}}},
};
// clang-format on

HRESULT AddLeaf(COPCMemoryBranch* branch, DWORD id, ServerCounters* counters) {
    // The ID picks both the name and the counter the leaf reads; it has to be at most
    // COUNTER_LAST_ID, since CounterName returns null above that.
    ComPtr<COPCCounterLeaf> leaf;
    HRESULT hr = COPCCounterLeaf::Create(CounterName(id), id, counters, leaf);
    if (FAILED(hr)) return hr;
    return branch->AddLeaf(leaf.Get());
}

}  // namespace

HRESULT BuildCountersBranch(COPCAddressSpace* space, ServerCounters* counters, bool createCounters,
                            bool showCounters) {
    if (!space || !counters) return E_INVALIDARG;
    if (!createCounters) return S_FALSE;
    ComPtr<COPCMemoryBranch> root = space->GetRoot();
    ComPtr<COPCMemoryBranch> existing;
    // An existing branch is left as it is, so a second call on the same space adds no duplicate
    // leaves.
    if (root->FindBranch(u"__Counters", existing) == S_OK) return S_FALSE;
    ComPtr<COPCClassBranch> top;
    HRESULT hr = COPCClassBranch::Create(u"__Counters", showCounters, top);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = AddLeaf(top.Get(), COUNTER_CLEAR_COUNTERS, counters))) return hr;
    if (FAILED(hr = AddLeaf(top.Get(), COUNTER_CLEARED_DATE_TIME, counters))) return hr;
    for (const BranchLayout& layout : kBranches) {
        ComPtr<COPCClassBranch> branch;
        if (FAILED(hr = COPCClassBranch::Create(layout.name, showCounters, branch))) return hr;
        // Ranges are taken in table order, not by number: OPC_DA_calls lists 44 to 77, then 90 to
        // 148, then 78 to 89, then 149 to 156.
        for (int r = 0; r < layout.rangeCount; ++r) {
            // Both ends belong to the range, so {157, 157} gives exactly one leaf.
            for (DWORD id = layout.ranges[r].first; id <= layout.ranges[r].second; ++id) {
                // An early return here leaves the address space untouched: top is not yet
                // attached, and the local references let go of what was built.
                if (FAILED(hr = AddLeaf(branch.Get(), id, counters))) return hr;
            }
        }
        if (FAILED(hr = top->AddBranch(branch.Get()))) return hr;
    }
    // Hung in last, so that no client sees a half-built branch.
    return root->AddBranch(top.Get());
}
