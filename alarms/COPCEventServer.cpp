// COPCEventServer: status, subscription creation, condition states and acknowledgement.
#include "alarms/COPCEventServer.h"

#include <cstring>

#include "alarms/COPCEventSubscription.h"
#include "alarms/call_counters.h"
#include "common/out_of_memory.h"
#include "platform/com/task_allocator.h"
#include "platform/opc/status_record.h"
#include "platform/win32/clock.h"

namespace {

// Null and the empty string both count as no text.
bool IsText(LPCWSTR text) {
    return text && *text;
}

}  // namespace

// Construction just names the component to use; nothing is acquired until FinalConstruct, which
// can report a failure.
COPCEventServer::COPCEventServer() : m_user(kAlarmEventComponent) {}

COPCEventServer::~COPCEventServer() = default;

// Acquire comes first, as the module and the component are then fetched through m_user. The other
// methods use m_module and m_component without null checks, so the object is usable only after
// this has succeeded.
HRESULT COPCEventServer::FinalConstruct() {
    HRESULT hr = m_user.Acquire();
    if (FAILED(hr)) return hr;
    ComPtr<IServerModule> module;
    ComPtr<IServerComponent> component;
    hr = m_user.GetModule(module.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = m_user.GetComponent(component.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    m_component = AlarmEventComponent::From(component.Get());
    // The component was found but is not an AlarmEventComponent, so this object could not work
    // with it.
    if (!m_component) return E_NOINTERFACE;
    m_module = module.Get();
    return S_OK;
}

void COPCEventServer::Count(DWORD counter) {
    m_module->IncrementCounter(counter);
}

// --- status and subscriptions ---

HRESULT COPCEventServer::GetStatus(OPCEVENTSERVERSTATUS** ppEventServerStatus) {
    // Counted before any argument is checked, as in the other methods of the event interface, so
    // rejected calls are included in the totals.
    Count(ae_counter::EventServerGetStatus);
    const HRESULT hr = opc::NewStatusRecord(
        ppEventServerStatus, [this](OPCEVENTSERVERSTATUS& s) { return FillStatus(s); });
    return NoteIfOutOfMemory(hr);
}

// The first failing call ends the filling and its code goes back to the caller through
// NewStatusRecord.
HRESULT COPCEventServer::FillStatus(OPCEVENTSERVERSTATUS& status) {
    HRESULT hr = m_module->GetStartTime(&status.ftStartTime);
    if (FAILED(hr)) return hr;
    GetSystemTimeAsFileTime(&status.ftCurrentTime);
    status.ftLastUpdateTime = m_component->GetLastUpdateTime();
    // The module reports its state as a DWORD, hence the detour through a local. The number is
    // cast, not translated, so the module's state values must match those of OPCEVENTSERVERSTATE.
    DWORD state = 0;
    hr = m_module->GetServerState(&state);
    if (FAILED(hr)) return hr;
    status.dwServerState = static_cast<OPCEVENTSERVERSTATE>(state);
    hr = m_module->GetServerVersion(&status.wMajorVersion, &status.wMinorVersion,
                                    &status.wBuildNumber);
    if (FAILED(hr)) return hr;
    // The vendor text comes last because it is the one field that points to separate memory: when
    // an earlier step fails, there is no string to free.
    return m_module->GetVendorInfo(&status.szVendorInfo);
}

HRESULT COPCEventServer::CreateEventSubscription(BOOL bActive, DWORD dwBufferTime, DWORD dwMaxSize,
                                                 OPCHANDLE hClientSubscription, REFIID riid,
                                                 LPUNKNOWN* ppUnk, DWORD* pdwRevisedBufferTime,
                                                 DWORD* pdwRevisedMaxSize) {
    Count(ae_counter::EventServerCreateEventSubscription);
    // Both revised values are required, even from a client that does not care about them. Once
    // past this check the interface pointer is null on each failing path.
    if (!ppUnk || !pdwRevisedBufferTime || !pdwRevisedMaxSize) return E_INVALIDARG;
    *ppUnk = nullptr;
    ComPtr<COPCEventSubscription> subscription;
    const HRESULT created = COPCEventSubscription::Create(
        m_component, GetUnknown(), bActive, dwBufferTime, dwMaxSize, hClientSubscription,
        subscription, pdwRevisedBufferTime, pdwRevisedMaxSize);
    if (FAILED(created)) return NoteIfOutOfMemory(created);
    // A subscription the client gets no interface of goes again with this reference.
    if (FAILED(subscription->QueryInterface(riid, reinterpret_cast<void**>(ppUnk))))
        return E_NOINTERFACE;
    // Returns the code from Create rather than a plain S_OK, so a success code that carries extra
    // information reaches the client.
    return created;
}

// --- conditions ---

HRESULT COPCEventServer::GetConditionState(LPWSTR szSource, LPWSTR szConditionName,
                                           DWORD dwNumEventAttrs, DWORD* pdwAttributeIDs,
                                           OPCCONDITIONSTATE** ppConditionState) {
    Count(ae_counter::EventServerGetConditionState);
    if (!ppConditionState) return E_INVALIDARG;
    *ppConditionState = nullptr;
    // The output is already null here, so a client that ignores the error finds no stale pointer.
    if (!IsText(szSource) || !IsText(szConditionName)) return E_INVALIDARG;
    // A null ID array is fine as long as no attributes are asked for.
    if (dwNumEventAttrs != 0 && !pdwAttributeIDs) return E_INVALIDARG;
    const ComPtr<EventCondition> condition =
        m_component->FindEventCondition(szSource, szConditionName);
    // An unknown pair of source and condition name is answered like a malformed argument.
    if (!condition) return E_INVALIDARG;
    auto* state = static_cast<OPCCONDITIONSTATE*>(CoTaskMemAlloc(sizeof(OPCCONDITIONSTATE)));
    if (!state) return NoteIfOutOfMemory(E_OUTOFMEMORY);
    // GetState receives uninitialised memory and has to set every field. If it fails, just the
    // record itself is freed below, so it must not leave strings or arrays allocated inside.
    const HRESULT hr = condition->GetState(dwNumEventAttrs, pdwAttributeIDs, *state);
    if (FAILED(hr)) {
        CoTaskMemFree(state);
        return NoteIfOutOfMemory(hr);
    }
    *ppConditionState = state;
    // The record is handed out after it is complete; from then on the client owns it and frees it
    // with CoTaskMemFree.
    return S_OK;
}

HRESULT COPCEventServer::AckCondition(DWORD dwCount, LPWSTR szAcknowledgerID, LPWSTR szComment,
                                      LPWSTR* pszSource, LPWSTR* pszConditionName,
                                      FILETIME* pftActiveTime, DWORD* pdwCookie,
                                      HRESULT** ppErrors) {
    Count(ae_counter::EventServerAckCondition);
    if (!ppErrors) return E_INVALIDARG;
    *ppErrors = nullptr;
    if (dwCount == 0) return E_INVALIDARG;
    // The arrays and a non-empty acknowledger ID are needed for the whole call. The comment is
    // left out of this check because AcknowledgeOne accepts a null one.
    if (!pszSource || !pszConditionName || !pftActiveTime || !pdwCookie ||
        !IsText(szAcknowledgerID))
        return E_INVALIDARG;
    auto* errors = static_cast<HRESULT*>(CoTaskMemAlloc(dwCount * sizeof(HRESULT)));
    if (!errors) return NoteIfOutOfMemory(E_OUTOFMEMORY);
    bool allAcknowledged = true;
    // The entries are handled independently and a bad one does not stop the rest. With three
    // entries of which the second names an unknown condition, the errors are S_OK, E_INVALIDARG,
    // S_OK and the call returns S_FALSE.
    for (DWORD i = 0; i < dwCount; ++i) {
        errors[i] = AcknowledgeOne(szAcknowledgerID, szComment, pszSource[i], pszConditionName[i],
                                   pftActiveTime[i], pdwCookie[i]);
        // Compared with S_OK instead of tested with FAILED, so another success code from
        // Acknowledge also turns the overall result into S_FALSE.
        if (errors[i] != S_OK) allAcknowledged = false;
    }
    *ppErrors = errors;
    return allAcknowledged ? S_OK : S_FALSE;
}

HRESULT COPCEventServer::AcknowledgeOne(LPCWSTR acknowledger, LPCWSTR comment, LPCWSTR source,
                                        LPCWSTR conditionName, const FILETIME& activeTime,
                                        DWORD cookie) {
    // Null strings are checked per entry, so one of them fails its own entry and not the whole
    // call. An empty string goes on to the lookup.
    if (!source || !conditionName) return E_INVALIDARG;
    const ComPtr<EventCondition> condition = m_component->FindEventCondition(source, conditionName);
    if (!condition) return E_INVALIDARG;
    // A null comment becomes an empty one, so the condition always receives a string. Active time
    // and cookie are passed on unchanged; this class does not compare them with the condition's
    // state.
    return NoteIfOutOfMemory(
        condition->Acknowledge(acknowledger, comment ? comment : u"", activeTime, cookie));
}

// --- not offered: the client learns the server's categories and areas by other means ---

HRESULT COPCEventServer::QueryAvailableFilters(DWORD* pdwFilterMask) {
    Count(ae_counter::EventServerQueryAvailableFilters);
    // Cleared although the call fails, so a client that reads the mask regardless sees no filters.
    if (pdwFilterMask) *pdwFilterMask = 0;
    return E_NOTIMPL;
}

HRESULT COPCEventServer::QueryEventCategories(DWORD, DWORD* pdwCount, DWORD** ppdwEventCategories,
                                              LPWSTR** ppszEventCategoryDescs) {
    Count(ae_counter::EventServerQueryEventCategories);
    // The count and both arrays are cleared together, each if given. A client that ignores the
    // result then loops over nothing and frees null pointers; the queries below follow the same
    // pattern.
    if (pdwCount) *pdwCount = 0;
    if (ppdwEventCategories) *ppdwEventCategories = nullptr;
    if (ppszEventCategoryDescs) *ppszEventCategoryDescs = nullptr;
    return E_NOTIMPL;
}

HRESULT COPCEventServer::QueryConditionNames(DWORD, DWORD* pdwCount, LPWSTR** ppszConditionNames) {
    Count(ae_counter::EventServerQueryConditionNames);
    if (pdwCount) *pdwCount = 0;
    if (ppszConditionNames) *ppszConditionNames = nullptr;
    return E_NOTIMPL;
}

HRESULT COPCEventServer::QuerySubConditionNames(LPWSTR, DWORD* pdwCount,
                                                LPWSTR** ppszSubConditionNames) {
    Count(ae_counter::EventServerQuerySubConditionNames);
    if (pdwCount) *pdwCount = 0;
    if (ppszSubConditionNames) *ppszSubConditionNames = nullptr;
    return E_NOTIMPL;
}

HRESULT COPCEventServer::QuerySourceConditions(LPWSTR, DWORD* pdwCount,
                                               LPWSTR** ppszConditionNames) {
    Count(ae_counter::EventServerQuerySourceConditions);
    if (pdwCount) *pdwCount = 0;
    if (ppszConditionNames) *ppszConditionNames = nullptr;
    return E_NOTIMPL;
}

HRESULT COPCEventServer::QueryEventAttributes(DWORD, DWORD* pdwCount, DWORD** ppdwAttrIDs,
                                              LPWSTR** ppszAttrDescs, VARTYPE** ppvtAttrTypes) {
    Count(ae_counter::EventServerQueryEventAttributes);
    // The three arrays would run in parallel under one count, so none may be left with an old
    // value.
    if (pdwCount) *pdwCount = 0;
    if (ppdwAttrIDs) *ppdwAttrIDs = nullptr;
    if (ppszAttrDescs) *ppszAttrDescs = nullptr;
    if (ppvtAttrTypes) *ppvtAttrTypes = nullptr;
    return E_NOTIMPL;
}

HRESULT COPCEventServer::TranslateToItemIDs(LPWSTR, DWORD, LPWSTR, LPWSTR, DWORD, DWORD*,
                                            LPWSTR** ppszAttrItemIDs, LPWSTR** ppszNodeNames,
                                            CLSID** ppCLSIDs) {
    Count(ae_counter::EventServerTranslateToItemIDs);
    // The three result arrays are cleared; the count and the attribute IDs are inputs here and
    // stay untouched.
    if (ppszAttrItemIDs) *ppszAttrItemIDs = nullptr;
    if (ppszNodeNames) *ppszNodeNames = nullptr;
    if (ppCLSIDs) *ppCLSIDs = nullptr;
    return E_NOTIMPL;
}

// This call and the next three have no output parameters, so counting is all they do before
// refusing.
HRESULT COPCEventServer::EnableConditionByArea(DWORD, LPWSTR*) {
    Count(ae_counter::EventServerEnableConditionByArea);
    return E_NOTIMPL;
}

HRESULT COPCEventServer::EnableConditionBySource(DWORD, LPWSTR*) {
    Count(ae_counter::EventServerEnableConditionBySource);
    return E_NOTIMPL;
}

HRESULT COPCEventServer::DisableConditionByArea(DWORD, LPWSTR*) {
    Count(ae_counter::EventServerDisableConditionByArea);
    return E_NOTIMPL;
}

HRESULT COPCEventServer::DisableConditionBySource(DWORD, LPWSTR*) {
    Count(ae_counter::EventServerDisableConditionBySource);
    return E_NOTIMPL;
}

HRESULT COPCEventServer::CreateAreaBrowser(REFIID, LPUNKNOWN* ppUnk) {
    Count(ae_counter::EventServerCreateAreaBrowser);
    // COM expects an interface output to be null when the call fails; a caller might otherwise
    // release a stale pointer.
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
}

// --- IServerObject ---

HRESULT COPCEventServer::GetServerModule(IServerModule** module) {
    // Asks m_user again instead of returning m_module, so the caller receives the module in the
    // same way as FinalConstruct does.
    return m_user.GetModule(module);
}

HRESULT COPCEventServer::GetServerComponent(IServerComponent** component) {
    // Gives the general component interface, not the AlarmEventComponent that FinalConstruct
    // derived from it.
    return m_user.GetComponent(component);
}
