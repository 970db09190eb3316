// OPC Data Access 2.05a custom interfaces: types, constants, identifiers and interfaces, in the
// method order of the standard (the slot order clients call by).
#pragma once

#include "platform/com/IEnumString.h"
#include "platform/com/IUnknown.h"
#include "platform/oleaut/variant.h"
#include "platform/opc/opc_errors.h"

using OPCHANDLE = DWORD;

// The enumerations are 32-bit values on the wire: with DWORD as their type, any value a client
// passes is a valid one for the server to check and refuse.
enum OPCDATASOURCE : DWORD { OPC_DS_CACHE = 1, OPC_DS_DEVICE = 2 };
// Branch and leaf list one level at the current browse position; flat lists the items below it
// without the levels between.
enum OPCBROWSETYPE : DWORD { OPC_BRANCH = 1, OPC_LEAF = 2, OPC_FLAT = 3 };
// The standard spells the first one this way.
enum OPCNAMESPACETYPE : DWORD { OPC_NS_HIERARCHIAL = 1, OPC_NS_FLAT = 2 };
// Up and down are relative to the current position, while to is absolute, so it is the one to use
// for returning to a known place.
enum OPCBROWSEDIRECTION : DWORD { OPC_BROWSE_UP = 1, OPC_BROWSE_DOWN = 2, OPC_BROWSE_TO = 3 };
// Decides how the EU information next to it is read, so the two have to be set together.
enum OPCEUTYPE : DWORD { OPC_NOENUM = 0, OPC_ANALOG = 1, OPC_ENUMERATED = 2 };
enum OPCSERVERSTATE : DWORD {
    OPC_STATUS_RUNNING = 1,
    OPC_STATUS_FAILED = 2,
    OPC_STATUS_NOCONFIG = 3,
    OPC_STATUS_SUSPENDED = 4,
    OPC_STATUS_TEST = 5,
    OPC_STATUS_COMM_FAULT = 6,
};
enum OPCENUMSCOPE : DWORD {
    // Plain numbers and not flags: 3 happens to equal 1 | 2, but 4 to 6 repeat the same private,
    // public, all pattern for the second kind of scope, so test them by equality.
    OPC_ENUM_PRIVATE_CONNECTIONS = 1,
    OPC_ENUM_PUBLIC_CONNECTIONS = 2,
    OPC_ENUM_ALL_CONNECTIONS = 3,
    OPC_ENUM_PRIVATE = 4,
    OPC_ENUM_PUBLIC = 5,
    OPC_ENUM_ALL = 6,
};

// Access rights of an item.
constexpr DWORD OPC_READABLE = 0x1;
// Combines with OPC_READABLE: an item that can be both read and written has 0x3.
constexpr DWORD OPC_WRITEABLE = 0x2;

// clang-format off
// Quality: bits 7-6 quality, 5-2 substatus, 1-0 limit.
constexpr WORD OPC_QUALITY_MASK   = 0xC0;
// Covers quality and substatus together (0xC0 | 0x3C). For 0x55, the quality mask gives 0x40
// (uncertain), this one 0x54 (EGU exceeded) and the limit mask 0x01 (low).
constexpr WORD OPC_STATUS_MASK    = 0xFC;
constexpr WORD OPC_LIMIT_MASK     = 0x03;
// Zero, so it cannot be tested as a bit: compare the masked value with it. It also means that a
// zeroed quality word reads as bad, not as good.
constexpr WORD OPC_QUALITY_BAD       = 0x00;
constexpr WORD OPC_QUALITY_UNCERTAIN = 0x40;
constexpr WORD OPC_QUALITY_GOOD      = 0xC0;
// The substatus starts at bit 2, so these codes go up in steps of 4. Their upper two bits are 00,
// which makes them bad without adding OPC_QUALITY_BAD.
constexpr WORD OPC_QUALITY_CONFIG_ERROR     = 0x04;
constexpr WORD OPC_QUALITY_NOT_CONNECTED    = 0x08;
constexpr WORD OPC_QUALITY_DEVICE_FAILURE   = 0x0C;
constexpr WORD OPC_QUALITY_SENSOR_FAILURE   = 0x10;
constexpr WORD OPC_QUALITY_LAST_KNOWN       = 0x14;
constexpr WORD OPC_QUALITY_COMM_FAILURE     = 0x18;
constexpr WORD OPC_QUALITY_OUT_OF_SERVICE   = 0x1C;
constexpr WORD OPC_QUALITY_WAITING_FOR_INITIAL_DATA = 0x20;
// The codes from here on already include their quality bits: 0x44 is 0x40 | 0x04. The same
// substatus bits mean a configuration error under bad, so a substatus must not be read without its
// quality.
constexpr WORD OPC_QUALITY_LAST_USABLE      = 0x44;
constexpr WORD OPC_QUALITY_SENSOR_CAL       = 0x50;
constexpr WORD OPC_QUALITY_EGU_EXCEEDED     = 0x54;
constexpr WORD OPC_QUALITY_SUB_NORMAL       = 0x58;
// This is 0xC0 | 0x18, a good quality. A test for the 0x18 bits alone would confuse it with
// OPC_QUALITY_COMM_FAILURE; compare after OPC_STATUS_MASK.
constexpr WORD OPC_QUALITY_LOCAL_OVERRIDE   = 0xD8;
constexpr WORD OPC_LIMIT_OK    = 0x00;
constexpr WORD OPC_LIMIT_LOW   = 0x01;
constexpr WORD OPC_LIMIT_HIGH  = 0x02;
// Has the low and high bits both set, so a test of a single bit would take a constant value for a
// limited one. Mask with OPC_LIMIT_MASK and compare.
constexpr WORD OPC_LIMIT_CONST = 0x03;

// Item property identifiers of the standard sets (1-8 fixed, 100-108 recommended).
constexpr DWORD OPC_PROP_CDT      = 1;
constexpr DWORD OPC_PROP_VALUE    = 2;
constexpr DWORD OPC_PROP_QUALITY  = 3;
constexpr DWORD OPC_PROP_TIME     = 4;
constexpr DWORD OPC_PROP_RIGHTS   = 5;
constexpr DWORD OPC_PROP_SCANRATE = 6;
// This property and the next correspond to dwEUType and vEUInfo in OPCITEMATTRIBUTES, so both
// routes should give a client the same answer.
constexpr DWORD OPC_PROP_EUTYPE   = 7;
constexpr DWORD OPC_PROP_EUINFO   = 8;
constexpr DWORD OPC_PROP_UNIT     = 100;
constexpr DWORD OPC_PROP_DESC     = 101;
constexpr DWORD OPC_PROP_HIEU     = 102;
constexpr DWORD OPC_PROP_LOEU     = 103;
constexpr DWORD OPC_PROP_HIRANGE  = 104;
constexpr DWORD OPC_PROP_LORANGE  = 105;
constexpr DWORD OPC_PROP_CLOSE    = 106;
constexpr DWORD OPC_PROP_OPEN     = 107;
constexpr DWORD OPC_PROP_TIMEZONE = 108;
// clang-format on

// One item to add or validate (IOPCItemMgt).
struct OPCITEMDEF {
    LPWSTR szAccessPath;
    LPWSTR szItemID;
    BOOL bActive;
    // Chosen by the client and meaningless to the server, which only stores it and gives it back
    // with values, so duplicates are the client's own affair.
    OPCHANDLE hClient;
    DWORD dwBlobSize;
    BYTE* pBlob;
    // VT_EMPTY asks for the item's canonical type; another type asks the server to convert.
    VARTYPE vtRequestedDataType;
    WORD wReserved;
};

// The server's answer for one added item.
struct OPCITEMRESULT {
    // Chosen by the server. The client quotes it in the phServer arrays of later calls, which
    // makes it input to be checked there.
    OPCHANDLE hServer;
    VARTYPE vtCanonicalDataType;
    WORD wReserved;
    DWORD dwAccessRights;
    DWORD dwBlobSize;
    // A separate allocation inside the result array: the client releases it on its own before it
    // releases the array.
    BYTE* pBlob;
};

// One value read (IOPCSyncIO::Read).
struct OPCITEMSTATE {
    // The client's handle, not the server's, so the client can find its own object without a
    // lookup by server handle.
    OPCHANDLE hClient;
    FILETIME ftTimeStamp;
    WORD wQuality;
    WORD wReserved;
    // May own a string or an array, so it needs VariantClear before the surrounding array is
    // freed, and VariantInit when the item has no value.
    VARIANT vDataValue;
};

// One item of a group as its enumerator lists it.
struct OPCITEMATTRIBUTES {
    // The two strings, the blob and vEUInfo are owned per element, so releasing the array alone
    // would leak them.
    LPWSTR szAccessPath;
    LPWSTR szItemID;
    BOOL bActive;
    OPCHANDLE hClient;
    OPCHANDLE hServer;
    DWORD dwAccessRights;
    DWORD dwBlobSize;
    BYTE* pBlob;
    VARTYPE vtRequestedDataType;
    VARTYPE vtCanonicalDataType;
    OPCEUTYPE dwEUType;
    // Depends on dwEUType: for OPC_ANALOG an array of two doubles, low then high; for
    // OPC_ENUMERATED an array of strings indexed by the item's value; otherwise empty.
    VARIANT vEUInfo;
};

struct OPCSERVERSTATUS {
    FILETIME ftStartTime;
    FILETIME ftCurrentTime;
    FILETIME ftLastUpdateTime;
    OPCSERVERSTATE dwServerState;
    // This and the bandwidth are missing from the Alarms and Events record, which is why the two
    // status types are separate although NewStatusRecord handles both.
    DWORD dwGroupCount;
    DWORD dwBandWidth;
    WORD wMajorVersion;
    WORD wMinorVersion;
    WORD wBuildNumber;
    WORD wReserved;
    LPWSTR szVendorInfo;
};

// Identifiers of the standard's interfaces. The public-group and Data Access 1.0 ones
// (IOPCServerPublicGroups, IOPCPublicGroupStateMgt, IOPCAsyncIO) have no declaration here: this
// server does not offer them, and the identifiers are enough to refuse them.
// clang-format off
inline constexpr IID IID_IOPCServer                   = com::GuidOf("39C13A4D-011E-11D0-9675-0020AFD8ADB3");
inline constexpr IID IID_IOPCServerPublicGroups       = com::GuidOf("39C13A4E-011E-11D0-9675-0020AFD8ADB3");
inline constexpr IID IID_IOPCBrowseServerAddressSpace = com::GuidOf("39C13A4F-011E-11D0-9675-0020AFD8ADB3");
inline constexpr IID IID_IOPCGroupStateMgt            = com::GuidOf("39C13A50-011E-11D0-9675-0020AFD8ADB3");
inline constexpr IID IID_IOPCPublicGroupStateMgt      = com::GuidOf("39C13A51-011E-11D0-9675-0020AFD8ADB3");
inline constexpr IID IID_IOPCSyncIO                   = com::GuidOf("39C13A52-011E-11D0-9675-0020AFD8ADB3");
inline constexpr IID IID_IOPCAsyncIO                  = com::GuidOf("39C13A53-011E-11D0-9675-0020AFD8ADB3");
inline constexpr IID IID_IOPCItemMgt                  = com::GuidOf("39C13A54-011E-11D0-9675-0020AFD8ADB3");
inline constexpr IID IID_IEnumOPCItemAttributes       = com::GuidOf("39C13A55-011E-11D0-9675-0020AFD8ADB3");
inline constexpr IID IID_IOPCDataCallback             = com::GuidOf("39C13A70-011E-11D0-9675-0020AFD8ADB3");
inline constexpr IID IID_IOPCAsyncIO2                 = com::GuidOf("39C13A71-011E-11D0-9675-0020AFD8ADB3");
inline constexpr IID IID_IOPCItemProperties           = com::GuidOf("39C13A72-011E-11D0-9675-0020AFD8ADB3");
inline constexpr IID IID_IOPCShutdown                 = com::GuidOf("F31DFDE1-07B6-11D2-B2D8-0060083BA1FB");
// Differs from IID_IOPCShutdown in one digit, though the roles are opposite: the server implements
// this one, the client implements the other.
inline constexpr IID IID_IOPCCommon                   = com::GuidOf("F31DFDE2-07B6-11D2-B2D8-0060083BA1FB");
// Data Access 3.0 interfaces this server does not offer; named so that requests for them can be
// recognised and refused.
inline constexpr IID IID_IOPCBrowse                   = com::GuidOf("39227004-A18F-4B57-8B0A-5235670F4468");
inline constexpr IID IID_IOPCItemIO                   = com::GuidOf("85C0B427-2893-4CBC-BD78-E5FC5146F08F");
// clang-format on

struct IOPCCommon : IUnknown {
    static constexpr const IID& iid = IID_IOPCCommon;
    using Base = IUnknown;

    // Sets the language for this client's later texts. GetErrorString below has no locale
    // parameter and relies on it, unlike the method of the same name in IOPCServer.
    virtual HRESULT SetLocaleID(LCID dwLcid) = 0;
    virtual HRESULT GetLocaleID(LCID* pdwLcid) = 0;
    // Despite its name, pdwLcid returns a newly allocated array of *pdwCount locales, which the
    // client frees.
    virtual HRESULT QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid) = 0;
    virtual HRESULT GetErrorString(HRESULT dwError, LPWSTR* ppString) = 0;
    virtual HRESULT SetClientName(LPCWSTR szName) = 0;

  protected:
    // Not virtual, so it takes no vtable slot, and protected, so an object cannot be deleted
    // through this interface in place of Release.
    ~IOPCCommon() = default;
};

struct IOPCShutdown : IUnknown {
    static constexpr const IID& iid = IID_IOPCShutdown;
    using Base = IUnknown;

    // Called by the server on the client. It is a request: the client still has to release its
    // references itself.
    virtual HRESULT ShutdownRequest(LPCWSTR szReason) = 0;

  protected:
    ~IOPCShutdown() = default;
};

struct IOPCServer : IUnknown {
    static constexpr const IID& iid = IID_IOPCServer;
    using Base = IUnknown;

    // The rate is a request in milliseconds and pRevisedUpdateRate gives the one in use. Time bias
    // and deadband are pointers because they are optional inputs, where null asks for the default.
    virtual HRESULT AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                             OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                             DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                             REFIID riid, LPUNKNOWN* ppUnk) = 0;
    virtual HRESULT GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) = 0;
    virtual HRESULT GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) = 0;
    virtual HRESULT GetStatus(OPCSERVERSTATUS** ppServerStatus) = 0;
    // Takes the server's handle from AddGroup, not the client's. Clients may still hold interfaces
    // of the group at this point, which is the case bForce is about.
    virtual HRESULT RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) = 0;
    virtual HRESULT CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk) = 0;

  protected:
    ~IOPCServer() = default;
};

struct IOPCBrowseServerAddressSpace : IUnknown {
    static constexpr const IID& iid = IID_IOPCBrowseServerAddressSpace;
    using Base = IUnknown;

    virtual HRESULT QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) = 0;
    // The position belongs to the server object and outlasts the call. BrowseOPCItemIDs and
    // GetItemID depend on it, so the order of calls matters.
    virtual HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection,
                                         LPCWSTR szString) = 0;
    virtual HRESULT BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                     VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                                     LPENUMSTRING* ppIEnumString) = 0;
    // szItemID is the output, despite a name like that of an input string. It turns a name from
    // browsing into the full identifier that AddItems takes.
    virtual HRESULT GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) = 0;
    virtual HRESULT BrowseAccessPaths(LPCWSTR szItemID, LPENUMSTRING* ppIEnumString) = 0;

  protected:
    ~IOPCBrowseServerAddressSpace() = default;
};

struct IOPCItemProperties : IUnknown {
    static constexpr const IID& iid = IID_IOPCItemProperties;
    using Base = IUnknown;

    // The three arrays share *pdwCount and one order. The identifiers go on to GetItemProperties
    // and LookupItemIDs, which answer in the order they are asked.
    virtual HRESULT QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount,
                                             DWORD** ppPropertyIDs, LPWSTR** ppDescriptions,
                                             VARTYPE** ppvtDataTypes) = 0;
    virtual HRESULT GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                      VARIANT** ppvData, HRESULT** ppErrors) = 0;
    virtual HRESULT LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                  LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) = 0;

  protected:
    ~IOPCItemProperties() = default;
};

struct IOPCGroupStateMgt : IUnknown {
    static constexpr const IID& iid = IID_IOPCGroupStateMgt;
    using Base = IUnknown;

    virtual HRESULT GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                             FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                             OPCHANDLE* phServerGroup) = 0;
    // pRevisedUpdateRate is the one output, placed among inputs. The inputs are pointers so that
    // null leaves a setting alone; phClientGroup is an input here but an output in GetState.
    virtual HRESULT SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                             LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
                             OPCHANDLE* phClientGroup) = 0;
    virtual HRESULT SetName(LPCWSTR szName) = 0;
    virtual HRESULT CloneGroup(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) = 0;

  protected:
    ~IOPCGroupStateMgt() = default;
};

struct IEnumOPCItemAttributes : IUnknown {
    static constexpr const IID& iid = IID_IEnumOPCItemAttributes;
    using Base = IUnknown;

    // Unlike the generic enumerators, Next allocates the whole array (CoTaskMemAlloc) and
    // hands it out through ppItemArray.
    virtual HRESULT Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumOPCItemAttributes** ppEnumItemAttributes) = 0;

  protected:
    ~IEnumOPCItemAttributes() = default;
};

struct IOPCItemMgt : IUnknown {
    static constexpr const IID& iid = IID_IOPCItemMgt;
    using Base = IUnknown;

    // Results and errors run parallel to pItemArray. One refused item does not fail the batch: the
    // call returns S_FALSE and the reason is at that item's index in ppErrors.
    virtual HRESULT AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                             HRESULT** ppErrors) = 0;
    // Makes the same checks as AddItems but leaves the group unchanged, so the results carry no
    // usable server handles.
    virtual HRESULT ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                                  OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) = 0;
    virtual HRESULT RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) = 0;
    virtual HRESULT SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                                   HRESULT** ppErrors) = 0;
    virtual HRESULT SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                                     HRESULT** ppErrors) = 0;
    virtual HRESULT SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                                 HRESULT** ppErrors) = 0;
    virtual HRESULT CreateEnumerator(REFIID riid, LPUNKNOWN* ppUnk) = 0;

  protected:
    ~IOPCItemMgt() = default;
};

struct IOPCSyncIO : IUnknown {
    static constexpr const IID& iid = IID_IOPCSyncIO;
    using Base = IUnknown;

    // The cache answers at once with the last value collected; the device makes the caller wait
    // for a real read.
    virtual HRESULT Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                         OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) = 0;
    virtual HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                          HRESULT** ppErrors) = 0;

  protected:
    ~IOPCSyncIO() = default;
};

struct IOPCAsyncIO2 : IUnknown {
    static constexpr const IID& iid = IID_IOPCAsyncIO2;
    using Base = IUnknown;

    // Two identifiers with different owners: the client picks the transaction ID to recognise the
    // callback, and the server returns the cancel ID for Cancel2.
    virtual HRESULT Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID,
                         DWORD* pdwCancelID, HRESULT** ppErrors) = 0;
    virtual HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                          DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) = 0;
    // Answers through OnDataChange, not OnReadComplete; the transaction ID tells this call from an
    // ordinary change notification.
    virtual HRESULT Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) = 0;
    virtual HRESULT Cancel2(DWORD dwCancelID) = 0;
    // Switches off notifications of changes only. Refresh2 and the read and write completions
    // still reach the client.
    virtual HRESULT SetEnable(BOOL bEnable) = 0;
    virtual HRESULT GetEnable(BOOL* pbEnable) = 0;

  protected:
    ~IOPCAsyncIO2() = default;
};

// The client's sink for group data (advised on the group's connection point).
struct IOPCDataCallback : IUnknown {
    static constexpr const IID& iid = IID_IOPCDataCallback;
    using Base = IUnknown;

    // The five arrays share dwCount and one order. The two master codes are summaries, S_OK when
    // nothing is wrong and S_FALSE otherwise, so a client can skip the per-item check. Transaction
    // ID 0 marks an ordinary change.
    virtual HRESULT OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                 HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                                 VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                                 HRESULT* pErrors) = 0;
    // Has exactly the parameters of OnDataChange, so swapping the two would compile and deliver
    // read results as changes.
    virtual HRESULT OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                   HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                                   VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                                   HRESULT* pErrors) = 0;
    // Carries no values, qualities or times, only a result per item, so the client matches it to
    // its write by transaction ID and handles.
    virtual HRESULT OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr,
                                    DWORD dwCount, OPCHANDLE* pClienthandles, HRESULT* pErrors) = 0;
    virtual HRESULT OnCancelComplete(DWORD dwTransid, OPCHANDLE hGroup) = 0;

  protected:
    ~IOPCDataCallback() = default;
};
