// BackgroundPoller: the walk over the marked branches and the internal groups.
#include "engine/tags/BackgroundPoller.h"

#include <cstdio>

#include "common/out_of_memory.h"
#include "engine/address_space/COPCBranchPos.h"
#include "engine/address_space/COPCLeafPos.h"
#include "engine/address_space/COPCProperty.h"
#include "engine/address_space/node_flags.h"
#include "engine/values/value_types.h"
#include "host/TaskScheduler.h"
#include "platform/oleaut/CVariant.h"
#include "platform/opc/opc_errors.h"
#include "platform/win32/clock.h"

namespace {

// A leaf's property as a number of the given type: S_OK, S_FALSE when the leaf has none.
HRESULT PropertyNumber(COPCMemoryLeaf& leaf, DWORD id, VARTYPE type, VARIANT* out) {
    // A missing property is S_FALSE and leaves out untouched; a property that cannot be read or
    // converted gives the error instead, which ends the walk.
    ComPtr<COPCProperty> property;
    if (leaf.FindProperty(id, property) != S_OK) return S_FALSE;
    CVariant value;
    HRESULT hr = property->GetValue(&value);
    if (SUCCEEDED(hr)) hr = ChangeType(out, &value, CHANGETYPE_BOOL_AS_INTEGER, type);
    return hr;
}

// Carries the default rate and the caller's group list through the recursion; groups is a
// reference, so the plan has to outlive the walk.
struct Walk {
    DWORD defaultRate;
    std::vector<BackgroundPoller::GroupPlan>& groups;

    HRESULT Leaf(COPCMemoryLeaf& leaf, const std::u16string& itemId) {
        if (leaf.IsDeleted()) return S_OK;
        CVariant poll;
        HRESULT hr = PropertyNumber(leaf, BACKGROUND_POLL_PROPERTY, VT_I2, &poll);
        // A leaf without the poll property and a leaf with the value 0 are both skipped; neither
        // counts as an error.
        if (hr == S_FALSE || (SUCCEEDED(hr) && poll.iVal == 0)) return S_OK;
        if (FAILED(hr)) return hr;
        CVariant rate;
        hr = PropertyNumber(leaf, BACKGROUND_POLL_RATE_PROPERTY, VT_UI4, &rate);
        if (FAILED(hr)) return hr;
        // With a default of 500, a leaf whose rate is absent or 0 gets 500, and a leaf that states
        // 500 itself lands in the same group.
        const DWORD r = hr == S_OK && rate.ulVal != 0 ? rate.ulVal : defaultRate;
        for (auto& g : groups) {
            if (g.rate == r) {
                g.itemIds.push_back(itemId);
                return S_OK;
            }
        }
        groups.push_back({BackgroundPoller::GroupName(r), r, {itemId}});
        return S_OK;
    }

    // The prefix holds the path so far with its trailing dot: the root passes an empty one, a
    // child "Area" gets "Area.", and its leaf "Level" becomes "Area.Level".
    HRESULT Branch(const ComPtr<COPCMemoryBranch>& branch, const std::u16string& prefix) {
        // The test stops the whole subtree, so a marked branch below an unmarked one is not
        // reached. It applies to the root too.
        if (!(branch->GetNodeFlags() & NODE_FLAG_BACKGROUND)) return S_OK;
        COPCLeafPos leaves(branch);
        ComPtr<COPCMemoryLeaf> leaf;
        while (leaves.Next(leaf) == S_OK) {
            HRESULT hr = Leaf(*leaf, prefix + leaf->GetName());
            if (FAILED(hr)) return hr;
        }
        COPCBranchPos branches(branch);
        ComPtr<COPCMemoryBranch> child;
        while (branches.Next(child) == S_OK) {
            if (child->IsDeleted()) continue;
            HRESULT hr = Branch(child, prefix + child->GetName() + u".");
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
};

}  // namespace

BackgroundPoller::BackgroundPoller(IInternalGroupHost* host, ComPtr<COPCAddressSpace> space)
    : m_host(host), m_space(std::move(space)) {}

// The scheduled task holds a bare pointer to this object and no reference, so it has to be
// cancelled or finished before the members go.
BackgroundPoller::~BackgroundPoller() {
    Stop();
}

// A rate of 500 gives "$BackgroundPoll_0000000500". The text needs at most 16 characters, 11 for a
// signed number and the terminator, 28 of the 32 bytes.
std::u16string BackgroundPoller::GroupName(DWORD rate) {
    char text[32];
    std::snprintf(text, sizeof text, "$BackgroundPoll_%010d", static_cast<int>(rate));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Starts from an empty list. After a failure out may still hold the groups found up to that point.
HRESULT BackgroundPoller::Plan(COPCAddressSpace& space, DWORD defaultRate,
                               std::vector<GroupPlan>& out) {
    out.clear();
    return GuardOutOfMemory([&] { return Walk{defaultRate, out}.Branch(space.GetRoot(), u""); });
}

HRESULT BackgroundPoller::Start(TaskScheduler* pool, DWORD backgroundPoll, DWORD rate,
                                DWORD delayMs) {
    if (!pool || !m_host || !m_space) return E_INVALIDARG;
    if (backgroundPoll == 0) return S_FALSE;
    CWriteLock lock(m_lock);
    // A task still waiting to run makes a second Start a no-op.
    if (m_task) return S_FALSE;
    m_pool = pool;
    m_rate = rate;
    const FILETIME due =
        UInt64ToFileTime(CurrentClock().SystemTime() + ULONGLONG(delayMs) * kFileTimeUnitsPerMs);
    // The lock is held across the call, so a task that fires at once waits in Run until m_task is
    // stored; otherwise Run could clear the handle first and Start would then store a stale one.
    if (!pool->Schedule(&TaskCallback, this, nullptr, &due, 0, kTaskModeFixedRate, &m_task))
        return NoteIfOutOfMemory(E_OUTOFMEMORY);
    return S_OK;
}

void BackgroundPoller::Stop() {
    DWORD task = 0;
    {
        CWriteLock lock(m_lock);
        task = m_task;
        // Cleared under the lock, so a second Stop has nothing to cancel.
        m_task = 0;
    }
    // Waits for a run under way, which takes the lock itself.
    if (task) m_pool->Cancel(task, true);
    // The groups are dropped after the wait, so groups made by a run that was just ending are
    // removed as well.
    CWriteLock lock(m_lock);
    DropGroupsLocked();
}

void BackgroundPoller::TaskCallback(void* context) {
    static_cast<BackgroundPoller*>(context)->Run();
}

HRESULT BackgroundPoller::Run() {
    // Held for the whole run: a Stop that comes after m_task is cleared waits here until the
    // groups are recorded, and then drops them.
    CWriteLock lock(m_lock);
    m_task = 0;  // one-shot: gone once it runs
    HRESULT hr = GuardOutOfMemory([&]() -> HRESULT {
        std::vector<GroupPlan> plan;
        HRESULT planned = Plan(*m_space, m_rate, plan);
        if (FAILED(planned)) return planned;
        for (const GroupPlan& g : plan) {
            DWORD group = 0;
            HRESULT made = m_host->AddGroup(g.name, g.rate, &group);
            if (FAILED(made)) return made;
            // Recorded before the items are added, so that a failing AddItems still leaves the
            // group where DropGroupsLocked finds it.
            m_groups.push_back(group);
            std::vector<HRESULT> errors;
            // The overall result decides whether the run goes on; the errors of single items do
            // not end it.
            made = m_host->AddItems(group, g.itemIds, errors);
            if (FAILED(made)) return made;
        }
        return S_OK;
    });
    if (FAILED(hr)) DropGroupsLocked();
    m_result = hr;
    return hr;
}

HRESULT BackgroundPoller::GetResult() const {
    CReadLock lock(m_lock);
    return m_result;
}

// The caller holds m_lock. Clearing the list makes a repeated call harmless.
void BackgroundPoller::DropGroupsLocked() {
    for (DWORD group : m_groups) m_host->RemoveGroup(group);
    m_groups.clear();
}
