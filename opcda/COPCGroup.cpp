// COPCGroup: set-up by the server, and the OPC DA group interfaces.
#include "opcda/COPCGroup.h"

#include <algorithm>

#include "common/out_of_memory.h"
#include "engine/tags/COPCScanner.h"
#include "engine/tags/COPCTag.h"
#include "host/DataAccessComponent.h"
#include "host/IServerModule.h"
#include "opcda/COPCAsyncRequest.h"
#include "opcda/COPCEnumItem.h"
#include "opcda/COPCInternalServer.h"
#include "opcda/OPCHandleTable.h"
#include "opcda/TaskArray.h"
#include "opcda/call_counters.h"

namespace {

bool IsValidDeadband(FLOAT deadband) {
    return deadband >= 0.0f && deadband <= 100.0f;  // NaN fails both
}

bool IsValidSource(OPCDATASOURCE source) {
    return source == OPC_DS_CACHE || source == OPC_DS_DEVICE;
}

// A getter that fails may already have written to value, so its result counts only on success.
// With fallback 1, a failing getter gives 1 whatever it left behind.
DWORD SettingOf(IServerModule* module, HRESULT (IServerModule::*getter)(DWORD*), DWORD fallback) {
    DWORD value = fallback;
    return SUCCEEDED((module->*getter)(&value)) ? value : fallback;
}

// Callers run this before they check arguments, so an early error return leaves the client a null
// pointer instead of stale memory. It accepts a null out, because that check comes later.
template <class T>
void ClearOut(T** out) {
    if (out) *out = nullptr;
}

}  // namespace

// The handle is registered in the initializer list because m_serverHandle is const. Register
// reports failure as 0, which a constructor can't return, so Create tests for it.
COPCGroup::COPCGroup() : m_serverHandle(OPCHandleTable::Groups().Register()), m_sub(this) {}

// The subscription and the scanner stop before the handle is given back, so the handle stays
// registered while the group may still be working. After MarkRemoved the scanner has already been
// stopped, and StopScanner finds nothing to do.
COPCGroup::~COPCGroup() {
    m_sub.Shutdown();
    StopScanner();
    if (m_serverHandle != 0) OPCHandleTable::Groups().Unregister(m_serverHandle);
}

HRESULT COPCGroup::Create(ComPtr<COPCGroup>& out) {
    HRESULT hr = CreateComObject(out);
    if (FAILED(hr)) return NoteIfOutOfMemory(hr);
    // The object exists but got no handle. Reset drops the reference held here, and the destructor
    // skips Unregister for handle 0. The caller gets an empty pointer with the error.
    if (out->GetServerHandle() == 0) {
        out.Reset();
        return NoteIfOutOfMemory(E_OUTOFMEMORY);
    }
    return S_OK;
}

bool COPCGroup::IsLiveGroupHandle(OPCHANDLE handle) {
    return handle != 0 && OPCHandleTable::Groups().IsRegistered(handle);
}

std::u16string COPCGroup::GetName() const {
    std::lock_guard guard(m_nameLock);
    return m_name;
}

// The module is known only once AttachServer has attached the subscription; before that a call
// goes uncounted. The interface methods call this ahead of their checks, so refused calls are
// counted too.
void COPCGroup::Count(DWORD counter) {
    if (IServerModule* module = m_sub.GetModule()) module->IncrementCounter(counter);
}

// --- set-up ---

HRESULT COPCGroup::AttachServer(COPCInternalServer* server) {
    // Both the module and the scanner are needed below, so a server lacking either is refused
    // before the group changes.
    if (!server || !server->GetModule() || !server->GetScanner()) return E_INVALIDARG;
    IServerModule* module = server->GetModule();
    // Each setting falls back on its own when its getter fails: the timestamp setting to on, the
    // others to 0 or off. Without a data access component the two rates keep the defaults of
    // GroupSettings.
    GroupSettings settings;
    settings.alwaysForceUpdate = SettingOf(module, &IServerModule::GetAlwaysForceUpdate, 0) != 0;
    settings.alwaysUpdateTimestamp =
        SettingOf(module, &IServerModule::GetAlwaysUpdateTimestamp, 1) != 0;
    settings.updateMethod = SettingOf(module, &IServerModule::GetSubscriptionUpdateMethod, 0);
    settings.initialUpdateDelay = SettingOf(module, &IServerModule::GetInitialUpdateDelay, 0);
    if (DataAccessComponent* component = server->GetDataAccessComponent()) {
        settings.minUpdateRate = component->MinUpdateRate();
        settings.defaultUpdateRate = component->DefaultUpdateRate();
    }
    // The subscription is attached before m_serverLock is taken and before the scanner starts, so
    // StopScanner can rely on m_sub.GetScanner() whenever m_scannerStarted is set.
    HRESULT hr = m_sub.Attach(module, server->GetScanner(), settings, GetUnknown());
    if (FAILED(hr)) return hr;
    CWriteLock lock(m_serverLock);
    m_server = server;
    // The flag pairs one Start with one Stop. When Start fails it stays false, so a later
    // StopScanner doesn't stop a scanner this group never started.
    if (!m_scannerStarted) {
        hr = server->GetScanner()->Start();
        m_scannerStarted = SUCCEEDED(hr);
    }
    return hr;
}

// Used at set-up and again by SetName, in which case m_serverLock is already held. The order is
// therefore m_serverLock first, then m_nameLock; taking them the other way round could deadlock.
HRESULT COPCGroup::InitName(std::u16string_view name) {
    if (name.empty()) return E_INVALIDARG;
    return GuardOutOfMemory([&] {
        std::lock_guard guard(m_nameLock);
        m_name.assign(name);
        return S_OK;
    });
}

// The subscription decides the rate that really applies, and revised reports it. It can differ
// from the requested one.
HRESULT COPCGroup::InitUpdateRate(DWORD requested, DWORD* revised) {
    if (!revised) return E_INVALIDARG;
    *revised = m_sub.SetUpdateRate(requested);
    return S_OK;
}

HRESULT COPCGroup::InitClientHandle(OPCHANDLE client) {
    m_sub.SetClientGroup(client);
    return S_OK;
}

HRESULT COPCGroup::InitTimeBias(LONG bias) {
    m_sub.SetTimeBias(bias);
    return S_OK;
}

// The range check is repeated here because set-up doesn't pass through SetState. A value such as
// 100.5 is refused and the old deadband stays.
HRESULT COPCGroup::InitPercentDeadband(FLOAT deadband) {
    if (!IsValidDeadband(deadband)) return E_INVALIDARG;
    m_sub.SetPercentDeadband(deadband);
    return S_OK;
}

HRESULT COPCGroup::InitLocaleID(DWORD lcid) {
    m_sub.SetLocaleID(lcid);
    return S_OK;
}

HRESULT COPCGroup::InitActive(BOOL active) {
    m_sub.SetActive(active != FALSE);
    return S_OK;
}

// Last step of set-up. A group that was removed in the meantime is not attached again.
HRESULT COPCGroup::InitAttached() {
    if (IsRemoved()) return E_FAIL;
    m_sub.SetAttached(true);
    return S_OK;
}

// AddOneItem reads this when it builds an item and passes it to the item's constructor, hence the
// need to set it before adding.
void COPCGroup::SetBackground(bool background) {
    m_background = background;
}

// The flag is raised first, so calls that test IsRemoved are refused before the subscription shuts
// down. The release store pairs with the acquire load in IsRemoved. Calling this twice stops the
// scanner only once.
void COPCGroup::MarkRemoved() {
    m_removed.store(true, std::memory_order_release);
    m_sub.Shutdown();
    StopScanner();
}

// MarkRemoved finishes before the lock is taken here, since StopScanner takes the same lock
// itself. Waiting for the lock lets a running SetName or CloneGroup finish with the server before
// the pointer is cleared.
void COPCGroup::DetachFromServer() {
    MarkRemoved();
    CWriteLock lock(m_serverLock);
    m_server = nullptr;
}

// The flag is tested and cleared under the lock, so when removal and destruction both come here
// only the first calls Stop. The scanner is fetched from the subscription, which has to keep it
// beyond Shutdown.
void COPCGroup::StopScanner() {
    CWriteLock lock(m_serverLock);
    if (!m_scannerStarted) return;
    m_scannerStarted = false;
    m_sub.GetScanner()->Stop();
}

// --- IOPCItemMgt ---

HRESULT COPCGroup::AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                            HRESULT** ppErrors) {
    // All the item errors go into the arrays, and the return value only sums them up. With 5
    // definitions of which 2 fail, the total counter grows by 5, accepted by 3 and rejected by 2,
    // and the call returns S_FALSE with both arrays filled.
    Count(da_counter::GroupAddItems);
    ClearOut(ppAddResults);
    ClearOut(ppErrors);
    if (IsRemoved()) return E_FAIL;
    if (dwCount == 0 || !pItemArray || !ppAddResults || !ppErrors) return E_INVALIDARG;
    if (IServerModule* module = m_sub.GetModule())
        module->AddToCounter(da_counter::ItemAddTotal, dwCount);
    // Both arrays are allocated before an item is added, so running out of memory here leaves the
    // group as it was. Detach later hands them to the client.
    TaskArray<OPCITEMRESULT> results(dwCount);
    TaskArray<HRESULT> errors(dwCount);
    if (!results || !errors) return NoteIfOutOfMemory(E_OUTOFMEMORY);
    DWORD accepted = 0;
    HRESULT hr = AddItemDefinitions(dwCount, pItemArray, results.Get(), errors.Get(), &accepted);
    if (IServerModule* module = m_sub.GetModule()) {
        module->AddToCounter(da_counter::ItemAddAccepted, accepted);
        module->AddToCounter(da_counter::ItemAddRejected, dwCount - accepted);
    }
    *ppAddResults = results.Detach();
    *ppErrors = errors.Detach();
    return hr;
}

// One bad definition doesn't stop the rest, and items already added stay. CopyItemsInto calls this
// directly, so cloning doesn't raise the AddItems counters.
HRESULT COPCGroup::AddItemDefinitions(DWORD count, const OPCITEMDEF* definitions,
                                      OPCITEMRESULT* results, HRESULT* errors, DWORD* accepted) {
    *accepted = 0;
    for (DWORD i = 0; i < count; ++i) {
        // The guard sits around each item and not around the loop, so an allocation failure
        // becomes that item's error and the next one is still tried.
        errors[i] = GuardOutOfMemory([&] { return AddOneItem(definitions[i], results[i]); });
        if (SUCCEEDED(errors[i])) {
            ++*accepted;
        } else {
            // Clears anything a failed attempt may have left, so the client never sees a server
            // handle beside an error.
            results[i] = OPCITEMRESULT{};
        }
    }
    // S_FALSE covers partial and total failure alike: 2 of 3 accepted and 0 of 3 accepted give the
    // same result. Only the error array tells them apart.
    return *accepted == count ? S_OK : S_FALSE;
}

// Requests the tag from the scanner, checks the type, wraps the tag in an item and adds that to
// the subscription. Until the item exists, each failure after RequestTag has to give the request
// back with ReleaseTag.
HRESULT COPCGroup::AddOneItem(const OPCITEMDEF& definition, OPCITEMRESULT& result) {
    if (!definition.szItemID) return OPC_E_INVALIDITEMID;
    COPCScanner* scanner = m_sub.GetScanner();
    if (!scanner) return E_FAIL;
    ComPtr<COPCTag> tag;
    // A null access path is allowed and treated as an empty one, unlike a null item ID, which is
    // refused above.
    std::u16string_view accessPath = definition.szAccessPath ? definition.szAccessPath : u"";
    HRESULT hr = scanner->RequestTag(accessPath, definition.szItemID, tag);
    if (FAILED(hr)) return hr;
    const VARTYPE requested = definition.vtRequestedDataType;
    // VT_EMPTY asks for no particular type and skips the check. The comparison is with S_OK and
    // not SUCCEEDED, so an S_FALSE answer also refuses the type.
    if (requested != VT_EMPTY && tag->IsTypeAcceptable(requested) != S_OK) {
        scanner->ReleaseTag(tag.Get());
        return OPC_E_BADTYPE;
    }
    const GroupSettings& settings = m_sub.GetSettings();
    const ItemBehaviour behaviour{settings.alwaysForceUpdate, settings.alwaysUpdateTimestamp,
                                  settings.updateMethod == 1, m_background};
    ComPtr<COPCItem> item;
    hr = CreateRefCounted(item, &m_sub, tag, m_sub.NextItemHandle(), definition, behaviour);
    if (FAILED(hr)) {
        scanner->ReleaseTag(tag.Get());
        return NoteIfOutOfMemory(hr);
    }
    // From here the item holds the tag's request and releases it when it goes.
    hr = m_sub.AddItem(item);
    // No ReleaseTag here: the item already owns the request, and a second release would unbalance
    // the tag's count. The item goes when the local pointer does.
    if (FAILED(hr)) return hr;
    result.hServer = item->GetServerHandle();
    result.vtCanonicalDataType = item->GetCanonicalType();
    result.dwAccessRights = item->GetAccessRights();
    return S_OK;
}

HRESULT COPCGroup::ValidateItems(DWORD, OPCITEMDEF*, BOOL, OPCITEMRESULT**, HRESULT**) {
    Count(da_counter::GroupValidateItems);
    return E_NOTIMPL;
}

HRESULT COPCGroup::RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) {
    Count(da_counter::GroupRemoveItems);
    ClearOut(ppErrors);
    if (dwCount == 0 || !phServer || !ppErrors) return E_INVALIDARG;
    TaskArray<HRESULT> errors(dwCount);
    if (!errors) return NoteIfOutOfMemory(E_OUTOFMEMORY);
    HRESULT hr = S_OK;
    for (DWORD i = 0; i < dwCount; ++i) {
        // Keeps the item alive until the end of this pass, so if this is the last reference, the
        // item is destroyed after RemoveItem has returned.
        ComPtr<COPCItem> removed;
        errors[i] = m_sub.RemoveItem(phServer[i], removed);
        if (FAILED(errors[i])) hr = S_FALSE;
    }
    *ppErrors = errors.Detach();
    return hr;
}

// Shared loop of SetActiveState, SetClientHandles and SetDatatypes. The subscription finds the
// item and runs change on it; what comes back is that handle's error, and any failure turns the
// overall result into S_FALSE. The index lets change pick the matching entry of a parallel array,
// so handles[2] goes with phClient[2].
template <class Change>
HRESULT COPCGroup::ChangeItems(DWORD count, const OPCHANDLE* handles, HRESULT** ppErrors,
                               Change&& change) {
    TaskArray<HRESULT> errors(count);
    if (!errors) return NoteIfOutOfMemory(E_OUTOFMEMORY);
    HRESULT hr = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        errors[i] = m_sub.ChangeItem(handles[i], [&](COPCItem& item) { return change(item, i); });
        if (FAILED(errors[i])) hr = S_FALSE;
    }
    *ppErrors = errors.Detach();
    return hr;
}

HRESULT COPCGroup::SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                                  HRESULT** ppErrors) {
    Count(da_counter::GroupSetActiveState);
    ClearOut(ppErrors);
    if (dwCount == 0 || !phServer || !ppErrors) return E_INVALIDARG;
    return ChangeItems(dwCount, phServer, ppErrors, [&](COPCItem& item, DWORD) {
        item.SetActive(bActive != FALSE);
        return S_OK;
    });
}

HRESULT COPCGroup::SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                                    HRESULT** ppErrors) {
    Count(da_counter::GroupSetClientHandles);
    ClearOut(ppErrors);
    if (dwCount == 0 || !phServer || !phClient || !ppErrors) return E_INVALIDARG;
    return ChangeItems(dwCount, phServer, ppErrors, [&](COPCItem& item, DWORD i) {
        item.SetClientHandle(phClient[i]);
        return S_OK;
    });
}

HRESULT COPCGroup::SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                                HRESULT** ppErrors) {
    Count(da_counter::GroupSetDatatypes);
    ClearOut(ppErrors);
    if (dwCount == 0 || !phServer || !pRequestedDatatypes || !ppErrors) return E_INVALIDARG;
    return ChangeItems(dwCount, phServer, ppErrors, [&](COPCItem& item, DWORD i) {
        // The item can refuse the type, and its answer becomes the error for this handle alone.
        return item.SetRequestedType(pRequestedDatatypes[i]);
    });
}

HRESULT COPCGroup::CreateEnumerator(REFIID riid, LPUNKNOWN* ppUnk) {
    Count(da_counter::GroupCreateEnumerator);
    if (!ppUnk) return E_INVALIDARG;
    *ppUnk = nullptr;
    return GuardOutOfMemory([&] {
        // The enumerator is built from the list as it is now. For an empty group the client gets
        // S_FALSE and a null pointer, so it has to test more than SUCCEEDED.
        std::vector<ComPtr<COPCItem>> items = m_sub.GetItems();
        if (items.empty()) return S_FALSE;  // nothing to enumerate
        return COPCEnumItem::Create(m_sub.GetModule(), items, riid,
                                    reinterpret_cast<void**>(ppUnk));
    });
}

// --- IOPCGroupStateMgt ---

HRESULT COPCGroup::GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                            FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                            OPCHANDLE* phServerGroup) {
    Count(da_counter::GroupGetState);
    if (!pUpdateRate || !pActive || !ppName || !pTimeBias || !pPercentDeadband || !pLCID ||
        !phClientGroup || !phServerGroup)
        return E_INVALIDARG;
    *ppName = nullptr;
    return GuardOutOfMemory([&] {
        // The name is copied into COM task memory, which the client frees. One extra character
        // holds the terminator: a name of 4 characters takes 5 WCHARs, 10 bytes. The allocation
        // comes before the other outputs are written, so if it fails they stay untouched.
        const std::u16string name = GetName();
        auto* text = static_cast<LPWSTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
        if (!text) return NoteIfOutOfMemory(E_OUTOFMEMORY);
        std::copy(name.begin(), name.end(), text);
        text[name.size()] = 0;
        const GroupState state = m_sub.GetState();
        *pUpdateRate = state.updateRate;
        *pActive = state.active;
        *ppName = text;
        *pTimeBias = state.timeBias;
        *pPercentDeadband = state.percentDeadband;
        *pLCID = state.lcid;
        *phClientGroup = state.clientGroup;
        *phServerGroup = m_serverHandle;
        return S_OK;
    });
}

// A null input pointer leaves that setting alone; only pRevisedUpdateRate is mandatory.
HRESULT COPCGroup::SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                            LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
                            OPCHANDLE* phClientGroup) {
    Count(da_counter::GroupSetState);
    if (!pRevisedUpdateRate) return E_INVALIDARG;
    // Checked before the first change, so a bad deadband leaves the whole group unchanged instead
    // of half updated.
    if (pPercentDeadband && !IsValidDeadband(*pPercentDeadband)) return E_INVALIDARG;
    // Without a requested rate the client still learns the current one.
    const DWORD revised = pRequestedUpdateRate ? m_sub.SetUpdateRate(*pRequestedUpdateRate)
                                               : m_sub.GetState().updateRate;
    if (pPercentDeadband) m_sub.SetPercentDeadband(*pPercentDeadband);
    if (pTimeBias) m_sub.SetTimeBias(*pTimeBias);
    if (pLCID) m_sub.SetLocaleID(*pLCID);
    if (phClientGroup) m_sub.SetClientGroup(*phClientGroup);
    // Activation is applied last, so a group switched on by this call already has its new rate,
    // deadband and client handle.
    if (pActive) m_sub.SetActive(*pActive != FALSE);
    *pRevisedUpdateRate = revised;
    // The code for a changed rate is a success code: asking for 10 and getting 100 returns
    // OPC_S_UNSUPPORTEDRATE with 100 in pRevisedUpdateRate, and the other settings have been
    // applied.
    return pRequestedUpdateRate && revised != *pRequestedUpdateRate ? OPC_S_UNSUPPORTEDRATE : S_OK;
}

HRESULT COPCGroup::SetName(LPCWSTR szName) {
    Count(da_counter::GroupSetName);
    if (!szName || !*szName) return E_INVALIDARG;
    // Held over the whole rename so that DetachFromServer can't clear m_server in between. GetName
    // takes only m_nameLock and doesn't wait for this.
    CWriteLock lock(m_serverLock);
    if (!m_server) return E_FAIL;
    // The server is asked first. If it refuses, the group keeps its old name.
    HRESULT hr = m_server->RenameGroup(this, szName);
    if (FAILED(hr)) return hr;
    return InitName(szName);
}

HRESULT COPCGroup::CloneGroup(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) {
    Count(da_counter::GroupCloneGroup);
    if (!ppUnk) return E_INVALIDARG;
    *ppUnk = nullptr;
    // Keeps the server pointer valid until the clone is finished or taken back. The clone has a
    // lock of its own, so working on it doesn't need this one again.
    CWriteLock lock(m_serverLock);
    if (!m_server || IsRemoved()) return E_FAIL;
    return GuardOutOfMemory([&] {
        const GroupState state = m_sub.GetState();
        ComPtr<COPCGroup> clone;
        DWORD revised = 0;
        // The standard makes a clone inactive, with the source's other settings and items.
        HRESULT hr = m_server->CreateGroup(szName ? szName : u"", FALSE, state.updateRate,
                                           state.clientGroup, state.timeBias, state.percentDeadband,
                                           state.lcid, clone, &revised);
        if (FAILED(hr)) return hr;
        // Has to come after CreateGroup and before the items are copied, because each item takes
        // the background setting when it is made.
        clone->SetBackground(m_background);
        hr = CopyItemsInto(*clone);
        if (SUCCEEDED(hr)) hr = clone->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
        // CreateGroup has already entered the clone in the server. If the client can't get the
        // requested interface, the clone is removed again, as nobody would hold a pointer to it.
        if (FAILED(hr)) m_server->RemoveGroup(clone->GetServerHandle(), TRUE);
        // Other success codes, such as a revised update rate from CreateGroup, are reduced to
        // S_OK.
        return FAILED(hr) ? hr : S_OK;
    });
}

// Rebuilds a definition from each item and adds it to the clone, where it gets a new server
// handle. Active state, client handle and requested type are carried over.
HRESULT COPCGroup::CopyItemsInto(COPCGroup& clone) {
    const std::vector<ComPtr<COPCItem>> items = m_sub.GetItems();
    if (items.empty()) return S_OK;
    std::vector<std::u16string> paths;
    std::vector<OPCITEMDEF> definitions;
    // This reserve is needed for correctness, not only speed: the definitions point into the
    // strings in paths, and a reallocation could move short strings and leave those pointers
    // dangling.
    paths.reserve(items.size());
    definitions.reserve(items.size());
    for (const ComPtr<COPCItem>& item : items) {
        paths.push_back(item->GetAccessPath());
        definitions.push_back(OPCITEMDEF{paths.back().data(),
                                         const_cast<LPWSTR>(item->GetItemID().c_str()),
                                         item->IsActive() ? TRUE : FALSE, item->GetClientHandle(),
                                         0, nullptr, item->GetRequestedType(), 0});
    }
    std::vector<OPCITEMRESULT> results(items.size());
    std::vector<HRESULT> errors(items.size());
    DWORD accepted = 0;
    // The item errors are dropped on purpose of the return below: an item that can't be added is
    // missing from the clone, but cloning still succeeds.
    clone.AddItemDefinitions(static_cast<DWORD>(items.size()), definitions.data(), results.data(),
                             errors.data(), &accepted);
    return S_OK;
}

// --- IOPCSyncIO ---

HRESULT COPCGroup::FindItems(DWORD count, const OPCHANDLE* handles,
                             std::vector<ComPtr<COPCItem>>& items, std::vector<DWORD>& positions,
                             HRESULT* errors) {
    // items and positions grow together, so items[j] belongs to handles[positions[j]]. For handles
    // 7, 99, 8 with 99 unknown, items holds two entries, positions is 0, 2, and errors[1] is
    // OPC_E_INVALIDHANDLE. A handle given twice yields two entries.
    HRESULT hr = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<COPCItem> item = m_sub.FindItem(handles[i]);
        errors[i] = item ? S_OK : OPC_E_INVALIDHANDLE;
        if (!item) {
            hr = S_FALSE;
            continue;
        }
        items.push_back(std::move(item));
        positions.push_back(i);
    }
    return hr;
}

// Synchronous read. Only the known items are passed to the subscription, and positions puts their
// values back in the caller's order. An unknown handle or a failed read makes the result S_FALSE.
HRESULT COPCGroup::Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                        OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) {
    Count(da_counter::GroupSyncRead);
    ClearOut(ppItemValues);
    ClearOut(ppErrors);
    if (IsRemoved()) return E_FAIL;
    if (!IsValidSource(dwSource) || dwCount == 0 || !phServer || !ppItemValues || !ppErrors)
        return E_INVALIDARG;
    TaskArray<OPCITEMSTATE> states(dwCount);
    TaskArray<HRESULT> errors(dwCount);
    if (!states || !errors) return NoteIfOutOfMemory(E_OUTOFMEMORY);
    HRESULT hr = GuardOutOfMemory([&] {
        std::vector<ComPtr<COPCItem>> items;
        std::vector<DWORD> positions;
        HRESULT found = FindItems(dwCount, phServer, items, positions, errors.Get());
        std::vector<ItemValue> values;
        m_sub.ReadItems(dwSource, items, values);
        bool anyFailed = found != S_OK;
        for (size_t j = 0; j < values.size(); ++j) {
            OPCITEMSTATE& state = states[positions[j]];
            state.hClient = values[j].client;
            // The 64-bit time is split into the low and then the high half: 0x01D0000012345678
            // becomes 0x12345678 and 0x01D00000.
            state.ftTimeStamp = FILETIME{static_cast<DWORD>(values[j].valueTime),
                                         static_cast<DWORD>(values[j].valueTime >> 32)};
            state.wQuality = values[j].quality;
            // Moves the value out without copying, so whatever the VARIANT owns, such as a string,
            // now belongs to the client's array.
            values[j].value.Detach(&state.vDataValue);
            errors[positions[j]] = values[j].error;
            anyFailed = anyFailed || FAILED(values[j].error);
        }
        return anyFailed ? S_FALSE : S_OK;
    });
    // Neither array has been handed over yet, so the client keeps the null pointers set at the
    // start.
    if (FAILED(hr)) return hr;
    *ppItemValues = states.Detach();
    *ppErrors = errors.Detach();
    return hr;
}

HRESULT COPCGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                         HRESULT** ppErrors) {
    Count(da_counter::GroupSyncWrite);
    ClearOut(ppErrors);
    if (IsRemoved()) return E_FAIL;
    if (dwCount == 0 || !phServer || !pItemValues || !ppErrors) return E_INVALIDARG;
    TaskArray<HRESULT> errors(dwCount);
    if (!errors) return NoteIfOutOfMemory(E_OUTOFMEMORY);
    HRESULT hr = GuardOutOfMemory([&] {
        std::vector<ComPtr<COPCItem>> items;
        std::vector<DWORD> positions;
        HRESULT found = FindItems(dwCount, phServer, items, positions, errors.Get());
        std::vector<VARIANT> values;
        values.reserve(items.size());
        // These are plain structure copies that still refer to the caller's strings and arrays.
        // They must not be cleared here, and they serve only for the length of this call.
        for (DWORD position : positions) values.push_back(pItemValues[position]);
        std::vector<HRESULT> results;
        m_sub.WriteItems(items, values.data(), results);
        bool anyFailed = found != S_OK;
        for (size_t j = 0; j < results.size(); ++j) {
            // results follows the order of items, so positions leads each one back to the caller's
            // index. Entries for unknown handles keep the error from FindItems.
            errors[positions[j]] = results[j];
            anyFailed = anyFailed || FAILED(results[j]);
        }
        return anyFailed ? S_FALSE : S_OK;
    });
    if (FAILED(hr)) return hr;
    *ppErrors = errors.Detach();
    return hr;
}

// --- IOPCAsyncIO2 ---

HRESULT COPCGroup::StartAsync(COPCAsyncRequest::Kind kind, DWORD count, const OPCHANDLE* handles,
                              const VARIANT* values, DWORD transactionId, DWORD* cancelId,
                              HRESULT** ppErrors) {
    TaskArray<HRESULT> errors(count);
    if (!errors) return NoteIfOutOfMemory(E_OUTOFMEMORY);
    HRESULT hr = GuardOutOfMemory([&] {
        std::vector<ComPtr<COPCItem>> items;
        std::vector<DWORD> positions;
        HRESULT found = FindItems(count, handles, items, positions, errors.Get());
        // As count is at least 1, found is S_FALSE here. The client still gets its error array,
        // and the cancel ID stays 0 because no request was started.
        if (items.empty()) return found;  // no valid item, no request
        // The request can outlive this call, so the values are put into CVariant objects that move
        // into it, picked by position so that they line up with items.
        std::vector<CVariant> copies;
        if (values) {
            copies.reserve(positions.size());
            for (DWORD position : positions) copies.emplace_back(values[position]);
        }
        HRESULT started = COPCAsyncRequest::Start(kind, this, transactionId, OPC_DS_DEVICE,
                                                  std::move(items), std::move(copies), cancelId);
        // A started request reports found, so S_FALSE tells the client that some handles were left
        // out of it.
        return FAILED(started) ? started : found;
    });
    if (FAILED(hr)) return hr;
    *ppErrors = errors.Detach();
    return hr;
}

HRESULT COPCGroup::Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID,
                        DWORD* pdwCancelID, HRESULT** ppErrors) {
    Count(da_counter::GroupAsyncRead);
    ClearOut(ppErrors);
    if (pdwCancelID) *pdwCancelID = 0;
    if (IsRemoved()) return E_FAIL;
    if (dwCount == 0 || !phServer || !pdwCancelID || !ppErrors) return E_INVALIDARG;
    // Results are delivered through the connection point, so without a connected sink there would
    // be nobody to receive them.
    if (!m_sub.HasSinks()) return CONNECT_E_NOCONNECTION;
    return StartAsync(COPCAsyncRequest::Kind::Read, dwCount, phServer, nullptr, dwTransactionID,
                      pdwCancelID, ppErrors);
}

HRESULT COPCGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                         DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) {
    Count(da_counter::GroupAsyncWrite);
    ClearOut(ppErrors);
    if (pdwCancelID) *pdwCancelID = 0;
    if (IsRemoved()) return E_FAIL;
    if (dwCount == 0 || !phServer || !pItemValues || !pdwCancelID || !ppErrors) return E_INVALIDARG;
    if (!m_sub.HasSinks()) return CONNECT_E_NOCONNECTION;
    return StartAsync(COPCAsyncRequest::Kind::Write, dwCount, phServer, pItemValues,
                      dwTransactionID, pdwCancelID, ppErrors);
}

// Takes no handles and returns no error array: the items come from the group itself. Unlike the
// asynchronous Read, which uses the device, the client chooses cache or device.
HRESULT COPCGroup::Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) {
    Count(da_counter::GroupAsyncRefresh2);
    if (pdwCancelID) *pdwCancelID = 0;
    if (IsRemoved()) return E_FAIL;
    if (!IsValidSource(dwSource) || !pdwCancelID) return E_INVALIDARG;
    if (!m_sub.HasSinks()) return CONNECT_E_NOCONNECTION;
    return GuardOutOfMemory([&] {
        // The standard refreshes the active items of an active group only.
        if (!m_sub.IsActive()) return E_FAIL;
        std::vector<ComPtr<COPCItem>> items = m_sub.GetActiveItems();
        // With no active item there would be nothing to send, so the call fails instead of
        // starting an empty request.
        if (items.empty()) return E_FAIL;
        return COPCAsyncRequest::Start(COPCAsyncRequest::Kind::Refresh, this, dwTransactionID,
                                       dwSource, std::move(items), {}, pdwCancelID);
    });
}

HRESULT COPCGroup::Cancel2(DWORD) {
    return E_NOTIMPL;
}

HRESULT COPCGroup::SetEnable(BOOL) {
    return E_NOTIMPL;
}

HRESULT COPCGroup::GetEnable(BOOL*) {
    return E_NOTIMPL;
}

// --- IConnectionPointContainer ---

HRESULT COPCGroup::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    Count(da_counter::GroupEnumConnectionPoints);
    ClearOut(ppEnum);
    if (IsRemoved()) return E_FAIL;
    if (!ppEnum) return E_INVALIDARG;
    // The group offers a single connection point, owned by the subscription, and
    // FindConnectionPoint searches the same one.
    return com::EnumConnectionPointsOf({&m_sub.GetConnectionPoint()}, ppEnum);
}

HRESULT COPCGroup::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    Count(da_counter::GroupFindConnectionPoint);
    if (!ppCP) return E_INVALIDARG;
    return com::FindConnectionPointIn({&m_sub.GetConnectionPoint()}, riid, ppCP);
}
