// COPCServer: group creation and removal, the status record and browsing.
#include "opcda/COPCServer.h"

#include <algorithm>
#include <cstring>

#include "common/out_of_memory.h"
#include "engine/tags/COPCScanner.h"
#include "host/DataAccessComponent.h"
#include "host/server_globals.h"
#include "opcda/COPCEnumItemID.h"
#include "opcda/COPCGroup.h"
#include "opcda/call_counters.h"
#include "platform/com/task_allocator.h"
#include "platform/opc/status_record.h"
#include "platform/win32/clock.h"
#include "platform/win32/time_zone.h"

namespace {

// A browse filter with this prefix selects alarm sources; the rest is the name pattern.
constexpr std::u16string_view kAlarmPrefix = u"$$ALARM:";

// A copy for the client to free with CoTaskMemFree; null without memory.
LPWSTR CopyToTaskMemory(const std::u16string& text) {
    // One extra WCHAR holds the terminating zero, which the copy below does not bring along: "abc"
    // takes 4 units, 8 bytes.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!copy) return nullptr;
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    return copy;
}

}  // namespace

COPCServer::COPCServer() : ServerComponentUser(kDataAccessComponent) {}

COPCServer::~COPCServer() = default;

// Runs once after construction and ties the object to the running server. Acquire comes first,
// since the module and the component are asked for through that hold. A failure at any step is
// returned, so the client gets no half-attached server object.
HRESULT COPCServer::FinalConstruct() {
    HRESULT hr = Acquire();
    if (FAILED(hr)) return hr;
    ComPtr<IServerModule> module;
    ComPtr<IServerComponent> component;
    hr = ServerComponentUser::GetModule(module.ReleaseAndGetAddressOf());
    // Skipped when the module could not be had, so the single check below sees the first failure.
    if (SUCCEEDED(hr)) hr = ServerComponentUser::GetComponent(component.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    // COPCInternalServer needs the concrete component class, not just IServerComponent; a
    // component of another class is refused.
    auto* dataAccess = dynamic_cast<DataAccessComponent*>(component.Get());
    if (!dataAccess) return E_NOINTERFACE;
    return AttachToComponent(module.Get(), dataAccess);
}

// The base is named because ServerComponentUser and COPCInternalServer both have a GetModule.
void COPCServer::Count(DWORD counter) {
    COPCInternalServer::GetModule()->IncrementCounter(counter);
}

// Null as long as there is no scanner, so callers test the result and answer E_FAIL.
ComPtr<COPCAddressSpace> COPCServer::AddressSpace() const {
    COPCScanner* scanner = GetScanner();
    return scanner ? scanner->GetAddressSpace() : nullptr;
}

// --- IOPCServer ---

HRESULT COPCServer::AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                             OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                             DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                             REFIID riid, LPUNKNOWN* ppUnk) {
    // Creates the group first and asks it for riid afterwards. The three result pointers are
    // required, while the name, time bias and deadband may be null. The handle and the revised
    // rate are written only on full success; *ppUnk is cleared early, so a failure leaves it null.
    Count(da_counter::ServerAddGroup);
    if (!phServerGroup || !pRevisedUpdateRate || !ppUnk) return E_INVALIDARG;
    *ppUnk = nullptr;
    LONG bias = 0;
    // A null bias means the server's own time zone. A bias given by the client is taken as it is,
    // including 0.
    if (pTimeBias) {
        bias = *pTimeBias;
    } else if (FAILED(GetCurrentTimeZoneBias(&bias))) {
        return E_FAIL;
    }
    const FLOAT deadband = pPercentDeadband ? *pPercentDeadband : 0.0f;
    ComPtr<COPCGroup> group;
    DWORD revised = 0;
    // A null name is passed on as an empty one, so CreateGroup does not have to deal with null.
    const HRESULT created =
        CreateGroup(szName ? std::u16string_view(szName) : u"", bActive, dwRequestedUpdateRate,
                    hClientGroup, bias, deadband, dwLCID, group, &revised);
    if (FAILED(created)) return created;
    const HRESULT asked = group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    if (FAILED(asked)) {
        // The client cannot hold a group it got no interface of.
        COPCInternalServer::RemoveGroup(group->GetServerHandle(), TRUE);
        return asked;
    }
    *phServerGroup = group->GetServerHandle();
    *pRevisedUpdateRate = revised;
    // Returns CreateGroup's own code and not plain S_OK, so a success code with extra meaning
    // still reaches the client.
    return created;
}

HRESULT COPCServer::GetErrorString(HRESULT, LCID, LPWSTR* ppString) {
    Count(da_counter::ServerGetErrorString);
    // Cleared although the call is refused, so a client that frees the string regardless does not
    // free a stray pointer.
    if (ppString) *ppString = nullptr;
    return E_NOTIMPL;
}

HRESULT COPCServer::GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) {
    Count(da_counter::ServerGetGroupByName);
    if (!ppUnk) return E_INVALIDARG;
    *ppUnk = nullptr;
    if (!szName || !*szName) return E_INVALIDARG;
    ComPtr<COPCGroup> group;
    // Anything but S_OK counts as not found, so a success code such as S_FALSE cannot lead to the
    // use of an empty group pointer below.
    if (FindGroup(szName, group) != S_OK) return E_INVALIDARG;
    return group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
}

HRESULT COPCServer::GetStatus(OPCSERVERSTATUS** ppServerStatus) {
    Count(da_counter::ServerGetStatus);
    // NewStatusRecord supplies the record and calls FillStatus on it; the result of either passes
    // through NoteIfOutOfMemory.
    const HRESULT hr =
        opc::NewStatusRecord(ppServerStatus, [this](OPCSERVERSTATUS& s) { return FillStatus(s); });
    return NoteIfOutOfMemory(hr);
}

// Stops at the first failing query and returns its code, which GetStatus hands to the client
// instead of a partly filled record.
HRESULT COPCServer::FillStatus(OPCSERVERSTATUS& status) {
    IServerModule* module = COPCInternalServer::GetModule();
    HRESULT hr = module->GetStartTime(&status.ftStartTime);
    if (FAILED(hr)) return hr;
    GetSystemTimeAsFileTime(&status.ftCurrentTime);
    status.ftLastUpdateTime = GetLastUpdateTime();
    DWORD state = 0;
    hr = module->GetServerState(&state);
    if (FAILED(hr)) return hr;
    status.dwServerState = static_cast<OPCSERVERSTATE>(state);
    status.dwGroupCount = GetGroupCount();
    hr = module->GetBandwidth(&status.dwBandWidth);
    if (FAILED(hr)) return hr;
    hr = module->GetServerVersion(&status.wMajorVersion, &status.wMinorVersion,
                                  &status.wBuildNumber);
    if (FAILED(hr)) return hr;
    // The vendor string comes last: no later step can fail once the record holds it.
    return module->GetVendorInfo(&status.szVendorInfo);
}

HRESULT COPCServer::RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) {
    Count(da_counter::ServerRemoveGroup);
    // The base must be named: an unqualified call would find this method again and recurse without
    // end.
    return COPCInternalServer::RemoveGroup(hServerGroup, bForce);
}

HRESULT COPCServer::CreateGroupEnumerator(OPCENUMSCOPE, REFIID, LPUNKNOWN* ppUnk) {
    Count(da_counter::ServerCreateGroupEnumerator);
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
}

// --- IOPCBrowseServerAddressSpace ---

HRESULT COPCServer::QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) {
    Count(da_counter::BrowseQueryOrganization);
    if (!pNameSpaceType) return E_INVALIDARG;
    CReadLock guard(m_browseLock);
    *pNameSpaceType = m_organization;
    return S_OK;
}

// Moves m_position, the path from the root to the current branch. A refused move leaves the
// current branch as it was. In a flat address space there are no branches to move between, so each
// direction fails there.
HRESULT COPCServer::ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) {
    Count(da_counter::BrowseChangeBrowsePosition);
    const ComPtr<COPCAddressSpace> space = AddressSpace();
    if (!space) return E_FAIL;
    return GuardOutOfMemory([&]() -> HRESULT {
        // A write lock from the start, since even a move that is then refused may fill in the root
        // below.
        CWriteLock guard(m_browseLock);
        if (m_organization == OPC_NS_FLAT) return E_FAIL;
        // An empty path stands for the root. Filling it in here lets the cases below rely on at
        // least one entry for size() and back().
        if (m_position.empty()) m_position.emplace_back(space->GetRoot());
        switch (dwBrowseDirection) {
            case OPC_BROWSE_UP:
                if (m_position.size() == 1) return E_FAIL;  // already at the root
                m_position.pop_back();
                return S_OK;
            case OPC_BROWSE_DOWN: {
                if (!szString || !*szString) return E_INVALIDARG;
                ComPtr<COPCMemoryBranch> child;
                // Looks among the children of the current branch; whatever keeps the name from
                // being found is reported as a bad argument.
                if (m_position.back()->AsBranch()->FindBranch(szString, child) != S_OK)
                    return E_INVALIDARG;
                m_position.emplace_back(child);
                return S_OK;
            }
            case OPC_BROWSE_TO: {
                // Unlike OPC_BROWSE_DOWN, an empty string is let through here and left to
                // ResolveBranch.
                if (!szString) return E_INVALIDARG;
                NodePath path;
                // Resolved into a local path and moved over only on success, so a bad name does
                // not lose the current position.
                const HRESULT hr = space->ResolveBranch(szString, path);
                // Kept apart from the other failures, which all become E_INVALIDARG: running out
                // of memory is not the client's mistake.
                if (hr == E_OUTOFMEMORY) return hr;
                if (FAILED(hr)) return E_INVALIDARG;
                m_position = std::move(path);
                return S_OK;
            }
        }
        // Reached for a direction that is none of the three above.
        return E_INVALIDARG;
    });
}

// Copies the position and the organization under one read lock, so they belong together and the
// caller can walk the address space without the lock. A later ChangeBrowsePosition does not
// disturb a browse already begun. An empty m_position is answered with the root but not filled in,
// as that would need the write lock.
HRESULT COPCServer::BrowseStart(NodePath& position, OPCNAMESPACETYPE& organization) {
    const ComPtr<COPCAddressSpace> space = AddressSpace();
    if (!space) return E_FAIL;
    CReadLock guard(m_browseLock);
    organization = m_organization;
    if (organization == OPC_NS_FLAT || m_position.empty()) {
        position.assign(1, ComPtr<COPCMemoryNode>(space->GetRoot()));
    } else {
        position = m_position;
    }
    return S_OK;
}

HRESULT COPCServer::BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                     VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                                     LPENUMSTRING* ppIEnumString) {
    Count(da_counter::BrowseOPCItemIDs);
    if (!ppIEnumString) return E_INVALIDARG;
    *ppIEnumString = nullptr;
    if (dwBrowseFilterType != OPC_BRANCH && dwBrowseFilterType != OPC_LEAF &&
        dwBrowseFilterType != OPC_FLAT)
        return E_INVALIDARG;
    return GuardOutOfMemory([&]() -> HRESULT {
        NodePath position;
        OPCNAMESPACETYPE organization;
        HRESULT hr = BrowseStart(position, organization);
        if (FAILED(hr)) return hr;
        ItemIdBrowse browse;
        // A flat address space has no branches, so whatever type the client asked for becomes a
        // list of all leaves. Otherwise OPC_BRANCH and OPC_LEAF select their own walks, and
        // OPC_FLAT takes the same AllLeaves walk from the current position.
        browse.filterType = organization == OPC_NS_FLAT ? OPC_LEAF : dwBrowseFilterType;
        browse.walk = organization == OPC_NS_FLAT       ? ItemIdBrowse::Walk::AllLeaves
                      : browse.filterType == OPC_BRANCH ? ItemIdBrowse::Walk::Branches
                      : browse.filterType == OPC_LEAF   ? ItemIdBrowse::Walk::Leaves
                                                        : ItemIdBrowse::Walk::AllLeaves;
        std::u16string_view filter = szFilterCriteria ? szFilterCriteria : u"";
        // "$$ALARM:Tank*" gives alarmSourcesOnly with the pattern "Tank*". A filter shorter than
        // the prefix yields a shorter substr, does not match and stays an ordinary pattern.
        if (filter.substr(0, kAlarmPrefix.size()) == kAlarmPrefix) {
            browse.alarmSourcesOnly = true;
            filter.remove_prefix(kAlarmPrefix.size());
        }
        browse.pattern = filter;
        browse.caseSensitive = host::NamesCaseSensitive();
        browse.dataType = vtDataTypeFilter;
        browse.accessRights = dwAccessRightsFilter;
        ComPtr<COPCEnumItemID> enumerator;
        hr = CreateComObject(enumerator, ComPtr<IServerModule>(COPCInternalServer::GetModule()),
                             std::move(position), std::move(browse));
        if (FAILED(hr)) return NoteIfOutOfMemory(hr);
        bool more = false;
        // Asked before the pointer is handed out: on failure the local ComPtr releases the
        // enumerator and the client's pointer stays null.
        hr = enumerator->HasMore(&more);
        if (FAILED(hr)) return hr;
        // Nothing to list still hands out an (empty) enumerator.
        *ppIEnumString = enumerator.Detach();
        return more ? S_OK : S_FALSE;
    });
}

HRESULT COPCServer::GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) {
    Count(da_counter::BrowseGetItemID);
    if (!szItemID) return E_INVALIDARG;
    *szItemID = nullptr;
    return GuardOutOfMemory([&]() -> HRESULT {
        NodePath position;
        OPCNAMESPACETYPE organization;
        HRESULT hr = BrowseStart(position, organization);
        if (FAILED(hr)) return hr;
        std::u16string itemId;
        // The name is looked up relative to the browse position; null is treated like an empty
        // name.
        hr = AddressSpace()->GetItemID(position, szItemDataID ? szItemDataID : u"", itemId);
        if (FAILED(hr)) return hr;
        *szItemID = CopyToTaskMemory(itemId);
        return *szItemID ? S_OK : NoteIfOutOfMemory(E_OUTOFMEMORY);
    });
}

HRESULT COPCServer::BrowseAccessPaths(LPCWSTR, LPENUMSTRING* ppIEnumString) {
    Count(da_counter::BrowseAccessPaths);
    if (ppIEnumString) *ppIEnumString = nullptr;
    return E_NOTIMPL;
}

// --- IOPCServerInternal ---

HRESULT COPCServer::SetOrganization(OPCNAMESPACETYPE organization) {
    // Checked before the lock, so an unknown value changes neither the organization nor the
    // position.
    if (organization != OPC_NS_HIERARCHIAL && organization != OPC_NS_FLAT) return E_INVALIDARG;
    CWriteLock guard(m_browseLock);
    m_organization = organization;
    // Reset even when the organization stays the same, so a client can count on starting at the
    // root after this call.
    m_position.clear();  // the root
    return S_OK;
}

// --- IServerObject ---

HRESULT COPCServer::GetServerModule(IServerModule** module) {
    return ServerComponentUser::GetModule(module);
}

HRESULT COPCServer::GetServerComponent(IServerComponent** component) {
    return ServerComponentUser::GetComponent(component);
}
