// Group creation, renaming and removal shared by the server objects.
#include "opcda/COPCInternalServer.h"

#include <algorithm>
#include <vector>

#include "common/out_of_memory.h"
#include "engine/tags/COPCScanner.h"
#include "opcda/COPCGroup.h"
#include "platform/win32/clock.h"

// Keeps a server object's groups in a map by name and handles their creation, lookup, renaming and
// removal. CreateGroup reserves the name with an empty map entry, builds and sets up the group
// with the lock free, then fills the entry, so lookups see a group only once it is ready. Renaming
// and removal find the entry by server handle and change the map under the write lock. Stopping or
// detaching a group comes after that lock is released. The time of the last data change outlives a
// removed group in m_removedGroupsUpdate.
COPCInternalServer::COPCInternalServer() = default;

COPCInternalServer::~COPCInternalServer() {
    std::vector<ComPtr<COPCGroup>> left;
    {
        CWriteLock guard(m_groupLock);
        for (auto& [name, group] : m_groups) {
            // Moving the reference out keeps the group alive past the clear below; entries that
            // only reserve a name have nothing to detach.
            if (group) left.push_back(std::move(group));
        }
        m_groups.clear();
    }
    // Outside the group lock: a group's SetName holds the group's lock while it calls us.
    for (ComPtr<COPCGroup>& group : left) group->DetachFromServer();
}

HRESULT COPCInternalServer::AttachToComponent(IServerModule* module,
                                              DataAccessComponent* component) {
    if (!module || !component) return E_INVALIDARG;
    // Set-up works once per object: a second call is refused, so the pointers handed to groups do
    // not change under them.
    if (m_module) return E_UNEXPECTED;
    m_module = module;
    m_component = component;
    ComPtr<IServerScanner> scanner;
    // A module that gives no scanner does not fail the set-up; m_scanner then stays null.
    if (SUCCEEDED(module->GetScanner(scanner.ReleaseAndGetAddressOf())))
        m_scanner = COPCScanner::FromServerScanner(scanner.Get());
    return S_OK;
}

HRESULT COPCInternalServer::ReserveName(std::u16string_view requested, std::u16string& name) {
    return GuardOutOfMemory([&]() -> HRESULT {
        // One write lock spans both the check and the insertion, so two creations asking for the
        // same name cannot both pass.
        CWriteLock guard(m_groupLock);
        if (requested.empty()) {
            // The generator is told which names are in use, reservations included, so a generated
            // name does not collide with a group still being set up.
            name = m_names.Next([this](std::u16string_view n) { return m_groups.count(n) != 0; });
        } else if (m_groups.count(requested) != 0) {
            return OPC_E_DUPLICATENAME;
        } else {
            name.assign(requested);
        }
        // A reservation without a group holds the name while the group is set up.
        m_groups.emplace(name, nullptr);
        return S_OK;
    });
}

void COPCInternalServer::ReleaseName(const std::u16string& name) {
    CWriteLock guard(m_groupLock);
    auto it = m_groups.find(name);
    // Only an entry without a group is erased; once a group has been filled in, the name belongs
    // to it and stays.
    if (it != m_groups.end() && !it->second) m_groups.erase(it);
}

HRESULT COPCInternalServer::CreateGroup(std::u16string_view name, BOOL active, DWORD requestedRate,
                                        OPCHANDLE clientGroup, LONG timeBias, FLOAT percentDeadband,
                                        DWORD lcid, ComPtr<COPCGroup>& group, DWORD* revisedRate) {
    // Cleared first, so each failing return leaves the caller without a group; *revisedRate is
    // written only on success.
    group.Reset();
    if (!revisedRate) return E_INVALIDARG;
    // Written so that a NaN fails the check as well.
    if (!(percentDeadband >= 0.0f && percentDeadband <= 100.0f)) return E_INVALIDARG;
    std::u16string taken;
    HRESULT hr = ReserveName(name, taken);
    if (FAILED(hr)) return hr;
    ComPtr<COPCGroup> made;
    hr = COPCGroup::Create(made);
    if (FAILED(hr)) {
        ReleaseName(taken);
        return NoteIfOutOfMemory(hr);
    }
    DWORD revised = 0;
    hr = SetUpGroup(*made, taken, active, requestedRate, clientGroup, timeBias, percentDeadband,
                    lcid, &revised);
    if (FAILED(hr)) {
        // The group is marked removed before its name is freed, and its last reference here goes
        // when made leaves scope.
        made->MarkRemoved();
        ReleaseName(taken);
        return hr;
    }
    {
        CWriteLock guard(m_groupLock);
        // The find cannot miss: handle searches skip reservations and only this creation releases
        // its own. Filling the entry allocates nothing, so a finished group cannot fail at this
        // point.
        m_groups.find(taken)->second = made;
    }
    group = std::move(made);
    *revisedRate = revised;
    // Both results are successes. A request for 250 that the group revises to 500 gives
    // OPC_S_UNSUPPORTEDRATE with *revisedRate at 500.
    return revised == requestedRate ? S_OK : OPC_S_UNSUPPORTEDRATE;
}

// The set-up steps in their order; the first failure ends it.
HRESULT COPCInternalServer::SetUpGroup(COPCGroup& group, const std::u16string& name, BOOL active,
                                       DWORD requestedRate, OPCHANDLE clientGroup, LONG timeBias,
                                       FLOAT percentDeadband, DWORD lcid, DWORD* revisedRate) {
    HRESULT hr = group.AttachServer(this);
    if (SUCCEEDED(hr)) hr = group.InitName(name);
    if (SUCCEEDED(hr)) hr = group.InitUpdateRate(requestedRate, revisedRate);
    if (SUCCEEDED(hr)) hr = group.InitClientHandle(clientGroup);
    if (SUCCEEDED(hr)) hr = group.InitTimeBias(timeBias);
    if (SUCCEEDED(hr)) hr = group.InitPercentDeadband(percentDeadband);
    if (SUCCEEDED(hr)) hr = group.InitLocaleID(lcid);
    if (SUCCEEDED(hr)) hr = group.InitActive(active);
    if (SUCCEEDED(hr)) hr = group.InitAttached();
    return hr;
}

HRESULT COPCInternalServer::RenameGroup(COPCGroup* group, std::u16string_view name) {
    if (!group || name.empty()) return E_INVALIDARG;
    return GuardOutOfMemory([&]() -> HRESULT {
        CWriteLock guard(m_groupLock);
        // A group still being set up is not found here, because its entry holds no group yet.
        auto it = FindLocked(group->GetServerHandle());
        if (it == m_groups.end()) return E_INVALIDARG;
        auto holder = m_groups.find(name);
        // Renaming a group to the name it already has succeeds without touching the map; a name
        // held by another group or by a reservation is a duplicate.
        if (holder == it) return S_OK;
        if (holder != m_groups.end()) return OPC_E_DUPLICATENAME;
        auto node = m_groups.extract(it);
        node.key() = std::u16string(name);
        m_groups.insert(std::move(node));
        return S_OK;
    });
}

HRESULT COPCInternalServer::RemoveGroup(OPCHANDLE serverGroup, BOOL force) {
    if (!COPCGroup::IsLiveGroupHandle(serverGroup)) return E_FAIL;
    ComPtr<COPCGroup> group;
    {
        CWriteLock guard(m_groupLock);
        auto it = FindLocked(serverGroup);
        if (it == m_groups.end()) return E_INVALIDARG;
        group = std::move(it->second);
        m_groups.erase(it);
        // Keeps the newest time among removed groups, so GetLastUpdateTime does not fall back when
        // the most recently updated group goes.
        m_removedGroupsUpdate =
            std::max(m_removedGroupsUpdate, group->GetSubscription().GetLastDataChangeTime());
    }
    group->MarkRemoved();
    // What is left after our reference goes is held by clients (or by work under way for them).
    const ULONG left = group.Detach()->Release();
    return !force && left > 0 ? OPC_S_INUSE : S_OK;
}

HRESULT COPCInternalServer::FindGroup(std::u16string_view name, ComPtr<COPCGroup>& group) {
    CReadLock guard(m_groupLock);
    auto it = m_groups.find(name);
    // A reserved name also ends up as null here and so answers S_FALSE, like an unknown one.
    group = it != m_groups.end() ? it->second : nullptr;
    return group ? S_OK : S_FALSE;
}

HRESULT COPCInternalServer::FindGroupByHandle(OPCHANDLE serverGroup, ComPtr<COPCGroup>& group) {
    CReadLock guard(m_groupLock);
    auto it = FindLocked(serverGroup);
    group = it != m_groups.end() ? it->second : nullptr;
    return group ? S_OK : S_FALSE;
}

DWORD COPCInternalServer::GetGroupCount() {
    CReadLock guard(m_groupLock);
    DWORD count = 0;
    for (const auto& [name, group] : m_groups) count += group ? 1 : 0;
    return count;
}

FILETIME COPCInternalServer::GetLastUpdateTime() {
    CReadLock guard(m_groupLock);
    ULONGLONG latest = m_removedGroupsUpdate;
    for (const auto& [name, group] : m_groups) {
        if (group) latest = std::max(latest, group->GetSubscription().GetLastDataChangeTime());
    }
    return UInt64ToFileTime(latest);
}

// Walks the whole map, since it is ordered by name and not by handle. The caller must hold
// m_groupLock for as long as it uses the iterator.
COPCInternalServer::GroupMap::iterator COPCInternalServer::FindLocked(OPCHANDLE serverGroup) {
    for (auto it = m_groups.begin(); it != m_groups.end(); ++it) {
        if (it->second && it->second->GetServerHandle() == serverGroup) return it;
    }
    return m_groups.end();
}
