// OPC Alarms and Events 1.10 custom interfaces: types, constants, identifiers and interfaces, in
// the method order of the standard.
#pragma once

#include "platform/com/IEnumString.h"
#include "platform/com/IUnknown.h"
#include "platform/oleaut/variant.h"
#include "platform/opc/opc_errors.h"
#include "platform/opc/opcda.h"

// clang-format off
// Event types.
constexpr DWORD OPC_SIMPLE_EVENT    = 0x01;
constexpr DWORD OPC_TRACKING_EVENT  = 0x02;
constexpr DWORD OPC_CONDITION_EVENT = 0x04;
// Works out to 0x01 | 0x02 | 0x04 = 0x07. A new event type bit has to be added here too, or a
// caller that asks for everything would miss it.
constexpr DWORD OPC_ALL_EVENTS      = OPC_SIMPLE_EVENT | OPC_TRACKING_EVENT | OPC_CONDITION_EVENT;

// Change mask of a condition event.
constexpr WORD OPC_CHANGE_ACTIVE_STATE = 0x0001;
// The changes are separate bits, so one notification can report several at once: a condition that
// becomes active and changes severity carries 0x0001 | 0x0010 = 0x0011.
constexpr WORD OPC_CHANGE_ACK_STATE    = 0x0002;
constexpr WORD OPC_CHANGE_ENABLE_STATE = 0x0004;
constexpr WORD OPC_CHANGE_QUALITY      = 0x0008;
constexpr WORD OPC_CHANGE_SEVERITY     = 0x0010;
constexpr WORD OPC_CHANGE_SUBCONDITION = 0x0020;
constexpr WORD OPC_CHANGE_MESSAGE      = 0x0040;
constexpr WORD OPC_CHANGE_ATTRIBUTE    = 0x0080;

// Condition state bits (wNewState, OPCCONDITIONSTATE::wState).
constexpr WORD OPC_CONDITION_ENABLED = 0x0001;
// The bits are independent of one another. Enabled, active and still unacknowledged is 0x0001 |
// 0x0002 = 0x0003; the acknowledgement turns it into 0x0007.
constexpr WORD OPC_CONDITION_ACTIVE  = 0x0002;
constexpr WORD OPC_CONDITION_ACKED   = 0x0004;

// Filter kinds (QueryAvailableFilters).
constexpr DWORD OPC_FILTER_BY_EVENT    = 0x01;
// The kinds combine into one mask; a server that supports the five of them reports 0x1F.
constexpr DWORD OPC_FILTER_BY_CATEGORY = 0x02;
constexpr DWORD OPC_FILTER_BY_SEVERITY = 0x04;
constexpr DWORD OPC_FILTER_BY_AREA     = 0x08;
constexpr DWORD OPC_FILTER_BY_SOURCE   = 0x10;
// clang-format on

enum OPCEVENTSERVERSTATE : DWORD {
    // Numbering starts at 1, so the zero left by NewStatusRecord's memset is not a state: the fill
    // step has to set one.
    OPCAE_STATUS_RUNNING = 1,
    OPCAE_STATUS_FAILED = 2,
    OPCAE_STATUS_NOCONFIG = 3,
    OPCAE_STATUS_SUSPENDED = 4,
    OPCAE_STATUS_TEST = 5,
    OPCAE_STATUS_COMM_FAULT = 6,
};
enum OPCAEBROWSEDIRECTION : DWORD {
    // The numbers match OPCBROWSEDIRECTION, but the types do not convert to each other implicitly,
    // so code shared with the Data Access browser needs a cast.
    OPCAE_BROWSE_UP = 1,
    OPCAE_BROWSE_DOWN = 2,
    OPCAE_BROWSE_TO = 3
};
enum OPCAEBROWSETYPE : DWORD { OPC_AREA = 1, OPC_SOURCE = 2 };

// One event as it is sent to IOPCEventSink::OnEvent.
struct ONEVENTSTRUCT {
    // Tells which parts of a condition changed, so it has a meaning for condition events and not
    // for simple or tracking ones.
    WORD wChangeMask;
    WORD wNewState;
    LPWSTR szSource;
    FILETIME ftTime;
    LPWSTR szMessage;
    DWORD dwEventType;
    DWORD dwEventCategory;
    DWORD dwSeverity;
    LPWSTR szConditionName;
    LPWSTR szSubconditionName;
    WORD wQuality;
    // Fills the two bytes after wQuality, so that the BOOL behind it starts on a four-byte
    // boundary without unnamed padding.
    WORD wReserved;
    BOOL bAckRequired;
    FILETIME ftActiveTime;
    // Together with ftActiveTime this identifies the occurrence being acknowledged: the client
    // hands both back unchanged in AckCondition.
    DWORD dwCookie;
    // The length of pEventAttributes. The values carry no identifiers of their own; the client
    // matches them by position to the attributes it chose with SelectReturnedAttributes for this
    // category.
    DWORD dwNumEventAttrs;
    VARIANT* pEventAttributes;
    LPWSTR szActorID;
};

// Works with NewStatusRecord, which needs a plain record that can be zeroed with memset and a
// member named szVendorInfo. The layout differs from OPCSERVERSTATUS, which has two more counters
// after the state, so neither can be cast to the other.
struct OPCEVENTSERVERSTATUS {
    FILETIME ftStartTime;
    FILETIME ftCurrentTime;
    FILETIME ftLastUpdateTime;
    OPCEVENTSERVERSTATE dwServerState;
    WORD wMajorVersion;
    WORD wMinorVersion;
    WORD wBuildNumber;
    WORD wReserved;
    // Has to come from CoTaskMemAlloc, because NewStatusRecord passes it to CoTaskMemFree when the
    // fill step fails. It is null until set, so a fill that fails early leaves nothing to release
    // here.
    LPWSTR szVendorInfo;
};

// The state of one condition (IOPCEventServer::GetConditionState).
struct OPCCONDITIONSTATE {
    WORD wState;
    WORD wReserved1;
    // This and the next three strings and numbers describe the subcondition that is active now;
    // the arrays further down describe the full set the condition can take.
    LPWSTR szActiveSubCondition;
    LPWSTR szASCDefinition;
    DWORD dwASCSeverity;
    LPWSTR szASCDescription;
    WORD wQuality;
    WORD wReserved2;
    FILETIME ftLastAckTime;
    FILETIME ftSubCondLastActive;
    FILETIME ftCondLastActive;
    FILETIME ftCondLastInactive;
    LPWSTR szAcknowledgerID;
    LPWSTR szComment;
    // The shared length of the four arrays that follow. Index i in each of them refers to the same
    // subcondition, so they must be built in one order.
    DWORD dwNumSCs;
    LPWSTR* pszSCNames;
    LPWSTR* pszSCDefinitions;
    DWORD* pdwSCSeverities;
    LPWSTR* pszSCDescriptions;
    // The shared length of pEventAttributes and pErrors. An attribute that could not be obtained
    // is reported at its own index in pErrors, so the others remain usable.
    DWORD dwNumEventAttrs;
    VARIANT* pEventAttributes;
    HRESULT* pErrors;
};

// clang-format off
inline constexpr IID IID_IOPCEventServer           = com::GuidOf("65168851-5783-11D1-84A0-00608CB8A7E9");
// These identifiers differ from their neighbours only in the last digits of the first group (51,
// 55, 57, 5F). A slip there still compiles, but a client's QueryInterface would then no longer
// find the interface.
inline constexpr IID IID_IOPCEventSubscriptionMgt  = com::GuidOf("65168855-5783-11D1-84A0-00608CB8A7E9");
inline constexpr IID IID_IOPCEventAreaBrowser      = com::GuidOf("65168857-5783-11D1-84A0-00608CB8A7E9");
inline constexpr IID IID_IOPCEventSink             = com::GuidOf("6516885F-5783-11D1-84A0-00608CB8A7E9");
// The 1.10 additions; this server does not offer them.
inline constexpr IID IID_IOPCEventServer2          = com::GuidOf("71BBE88E-9564-4BCD-BCFC-71C558D94F2D");
inline constexpr IID IID_IOPCEventSubscriptionMgt2 = com::GuidOf("94C955DC-3684-4CCB-AFAB-F898CE19AAC3");
// clang-format on

struct IOPCEventServer : IUnknown {
    // A static member, so generic code can get the identifier from the type while the object
    // layout and the vtable stay as the client expects them.
    static constexpr const IID& iid = IID_IOPCEventServer;
    using Base = IUnknown;

    // New slots start here, after the three of IUnknown. Clients call by position, so inserting,
    // removing or reordering a method below shifts the ones after it and makes existing clients
    // call the wrong function.
    virtual HRESULT GetStatus(OPCEVENTSERVERSTATUS** ppEventServerStatus) = 0;
    // The buffer time and size are requests; what the server really uses comes back in the two
    // revised values. hClientSubscription is the client's own number, which OnEvent later carries
    // so that one sink can serve several subscriptions.
    virtual HRESULT CreateEventSubscription(BOOL bActive, DWORD dwBufferTime, DWORD dwMaxSize,
                                            OPCHANDLE hClientSubscription, REFIID riid,
                                            LPUNKNOWN* ppUnk, DWORD* pdwRevisedBufferTime,
                                            DWORD* pdwRevisedMaxSize) = 0;
    virtual HRESULT QueryAvailableFilters(DWORD* pdwFilterMask) = 0;
    virtual HRESULT QueryEventCategories(DWORD dwEventType, DWORD* pdwCount,
                                         DWORD** ppdwEventCategories,
                                         LPWSTR** ppszEventCategoryDescs) = 0;
    virtual HRESULT QueryConditionNames(DWORD dwEventCategory, DWORD* pdwCount,
                                        LPWSTR** ppszConditionNames) = 0;
    virtual HRESULT QuerySubConditionNames(LPWSTR szConditionName, DWORD* pdwCount,
                                           LPWSTR** ppszSubConditionNames) = 0;
    virtual HRESULT QuerySourceConditions(LPWSTR szSource, DWORD* pdwCount,
                                          LPWSTR** ppszConditionNames) = 0;
    // Returns three parallel arrays of *pdwCount entries. The identifiers are the ones that
    // GetConditionState and SelectReturnedAttributes take.
    virtual HRESULT QueryEventAttributes(DWORD dwEventCategory, DWORD* pdwCount,
                                         DWORD** ppdwAttrIDs, LPWSTR** ppszAttrDescs,
                                         VARTYPE** ppvtAttrTypes) = 0;
    virtual HRESULT TranslateToItemIDs(LPWSTR szSource, DWORD dwEventCategory,
                                       LPWSTR szConditionName, LPWSTR szSubconditionName,
                                       DWORD dwCount, DWORD* pdwAssocAttrIDs,
                                       LPWSTR** ppszAttrItemIDs, LPWSTR** ppszNodeNames,
                                       CLSID** ppCLSIDs) = 0;
    virtual HRESULT GetConditionState(LPWSTR szSource, LPWSTR szConditionName,
                                      DWORD dwNumEventAttrs, DWORD* pdwAttributeIDs,
                                      OPCCONDITIONSTATE** ppConditionState) = 0;
    // The four enable and disable methods have the same parameter types, so a mix-up in their
    // order or in a call compiles without complaint. By area reaches the sources inside the area,
    // by source only the ones named.
    virtual HRESULT EnableConditionByArea(DWORD dwNumAreas, LPWSTR* pszAreas) = 0;
    virtual HRESULT EnableConditionBySource(DWORD dwNumSources, LPWSTR* pszSources) = 0;
    virtual HRESULT DisableConditionByArea(DWORD dwNumAreas, LPWSTR* pszAreas) = 0;
    virtual HRESULT DisableConditionBySource(DWORD dwNumSources, LPWSTR* pszSources) = 0;
    // The four arrays run in parallel over dwCount conditions, while a single acknowledger and
    // comment apply to the whole batch. Results are per condition in ppErrors, so one stale cookie
    // need not fail the rest.
    virtual HRESULT AckCondition(DWORD dwCount, LPWSTR szAcknowledgerID, LPWSTR szComment,
                                 LPWSTR* pszSource, LPWSTR* pszConditionName,
                                 FILETIME* pftActiveTime, DWORD* pdwCookie, HRESULT** ppErrors) = 0;
    virtual HRESULT CreateAreaBrowser(REFIID riid, LPUNKNOWN* ppUnk) = 0;

  protected:
    // Protected and not virtual: a virtual destructor would add vtable slots that clients do not
    // know of, and delete through an interface pointer must not compile because lifetime is
    // governed by Release.
    ~IOPCEventServer() = default;
};

struct IOPCEventSubscriptionMgt : IUnknown {
    static constexpr const IID& iid = IID_IOPCEventSubscriptionMgt;
    using Base = IUnknown;

    virtual HRESULT SetFilter(DWORD dwEventType, DWORD dwNumCategories, DWORD* pdwEventCategories,
                              DWORD dwLowSeverity, DWORD dwHighSeverity, DWORD dwNumAreas,
                              LPWSTR* pszAreaList, DWORD dwNumSources, LPWSTR* pszSourceList) = 0;
    virtual HRESULT GetFilter(DWORD* pdwEventType, DWORD* pdwNumCategories,
                              DWORD** ppdwEventCategories, DWORD* pdwLowSeverity,
                              DWORD* pdwHighSeverity, DWORD* pdwNumAreas, LPWSTR** ppszAreaList,
                              DWORD* pdwNumSources, LPWSTR** ppszSourceList) = 0;
    virtual HRESULT SelectReturnedAttributes(DWORD dwEventCategory, DWORD dwCount,
                                             DWORD* dwAttributeIDs) = 0;
    virtual HRESULT GetReturnedAttributes(DWORD dwEventCategory, DWORD* pdwCount,
                                          DWORD** ppdwAttributeIDs) = 0;
    // dwConnection is the cookie the client got from Advise on this subscription's connection
    // point. CancelRefresh takes the same one.
    virtual HRESULT Refresh(DWORD dwConnection) = 0;
    virtual HRESULT CancelRefresh(DWORD dwConnection) = 0;
    virtual HRESULT GetState(BOOL* pbActive, DWORD* pdwBufferTime, DWORD* pdwMaxSize,
                             OPCHANDLE* phClientSubscription) = 0;
    // The first three are pointers so that null can mean "leave as it is". The client handle is
    // passed by value and has no such form, so a caller has to supply it again on each call.
    virtual HRESULT SetState(BOOL* pbActive, DWORD* pdwBufferTime, DWORD* pdwMaxSize,
                             OPCHANDLE hClientSubscription, DWORD* pdwRevisedBufferTime,
                             DWORD* pdwRevisedMaxSize) = 0;

  protected:
    ~IOPCEventSubscriptionMgt() = default;
};

struct IOPCEventAreaBrowser : IUnknown {
    static constexpr const IID& iid = IID_IOPCEventAreaBrowser;
    using Base = IUnknown;

    // Moves a position kept in the browser object, and BrowseOPCAreas lists from that position.
    // The string matters for down and to; up needs none.
    virtual HRESULT ChangeBrowsePosition(OPCAEBROWSEDIRECTION dwBrowseDirection,
                                         LPCWSTR szString) = 0;
    virtual HRESULT BrowseOPCAreas(OPCAEBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                   LPENUMSTRING* ppIEnumString) = 0;
    // Browsing gives short names; this and the next method turn one into the full name that
    // filters and the enable methods expect.
    virtual HRESULT GetQualifiedAreaName(LPCWSTR szAreaName, LPWSTR* pszQualifiedAreaName) = 0;
    virtual HRESULT GetQualifiedSourceName(LPCWSTR szSourceName,
                                           LPWSTR* pszQualifiedSourceName) = 0;

  protected:
    ~IOPCEventAreaBrowser() = default;
};

// The client's sink for events (advised on a subscription's connection point).
struct IOPCEventSink : IUnknown {
    static constexpr const IID& iid = IID_IOPCEventSink;
    using Base = IUnknown;

    // A refresh may arrive in several calls: bRefresh marks them and bLastRefresh marks the final
    // one. The server owns pEvents and its strings, so the sink must copy whatever it keeps past
    // the call.
    virtual HRESULT OnEvent(OPCHANDLE hClientSubscription, BOOL bRefresh, BOOL bLastRefresh,
                            DWORD dwCount, ONEVENTSTRUCT* pEvents) = 0;

  protected:
    ~IOPCEventSink() = default;
};
