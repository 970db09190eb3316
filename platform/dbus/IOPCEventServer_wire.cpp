// IOPCEventServer across the bus.
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/interface_wires.h"
#include "platform/dbus/object_refs.h"
#include "platform/opc/opcae.h"

namespace dbus {
namespace {

// Carries the alarm and event server interface across D-Bus. A stub unpacks the arguments, calls
// the real server, writes the HRESULT and, on success, the results, then frees whatever the server
// allocated. The proxy does the reverse: it clears the caller's output pointers, sends the
// arguments and rebuilds the results in task memory that the caller must free. Many results are
// parallel arrays under one count, so most of the care goes into keeping lengths equal and into
// releasing partly read replies. Subscriptions and area browsers come back as object references,
// not as data.
constexpr const char* kName = "IOPCEventServer";
// Layout of a condition state, used by both the writer and the reader. Four t fields are the
// times, "asasauas" the subcondition lists and "a(qv)ai" the attribute values with their errors.
// The method table spells out the same text, so all three places must agree.
constexpr const char* kConditionState = "qssusqttttssasasauasa(qv)ai";

IOPCEventServer& Target(void* object) {
    return *static_cast<IOPCEventServer*>(object);
}

void GetStatusStub(void* object, StubCall& c) {
    OPCEVENTSERVERSTATUS* status = nullptr;
    const HRESULT hr = Target(object).GetStatus(&status);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr) && status) {
        // Three times, the state, three version numbers and the vendor text. The state is cast to
        // u because it is an enum; the version fields are 16-bit already and match q as they are.
        c.out.openStruct("tttuqqqs");
        PutFileTime(c.out, status->ftStartTime);
        PutFileTime(c.out, status->ftCurrentTime);
        PutFileTime(c.out, status->ftLastUpdateTime);
        c.out << static_cast<uint32_t>(status->dwServerState) << status->wMajorVersion
              << status->wMinorVersion << status->wBuildNumber;
        PutText(c.out, status->szVendorInfo);
        c.out.closeStruct();
    }
    // The vendor text is reached through the record, so it has to be freed before the record
    // itself. Both are released after a failure too.
    if (status) CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
}

void CreateEventSubscriptionStub(void* object, StubCall& c) {
    bool active = false;
    uint32_t buffer = 0, max = 0, client = 0;
    c.in >> active >> buffer >> max >> client;
    // The interface id travels as text, which is the final s of "buuus".
    const IID iid = GetGuid(c.in);
    ComPtr<IUnknown> subscription;
    DWORD revisedBuffer = 0, revisedMax = 0;
    const HRESULT hr = Target(object).CreateEventSubscription(active, buffer, max, client, iid,
                                                              subscription.ReleaseAndGetAddressOf(),
                                                              &revisedBuffer, &revisedMax);
    PutHResult(c.out, hr);
    // Nothing may follow a failure code, and the ComPtr releases anything the server may have
    // stored.
    if (FAILED(hr)) return;
    PutObjectRef(c.out, c.bus, c.peer, subscription.Get());
    c.out << static_cast<uint32_t>(revisedBuffer) << static_cast<uint32_t>(revisedMax);
}

void QueryAvailableFiltersStub(void* object, StubCall& c) {
    DWORD mask = 0;
    const HRESULT hr = Target(object).QueryAvailableFilters(&mask);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) c.out << static_cast<uint32_t>(mask);
}

void QueryEventCategoriesStub(void* object, StubCall& c) {
    uint32_t type = 0;
    c.in >> type;
    DWORD count = 0;
    DWORD* ids = nullptr;
    LPWSTR* texts = nullptr;
    // One count covers both lists. It starts at zero, so if the server fails without setting it,
    // the clean-up below walks no entries.
    const HRESULT hr = Target(object).QueryEventCategories(type, &count, &ids, &texts);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) {
        PutDwords(c.out, ids, count);
        PutTexts(c.out, texts, count);
    }
    CoTaskMemFree(ids);
    // Needs the count because the array and the separate texts in it are all allocated.
    FreeTaskTexts(texts, count);
}

// The four queries that take one argument and return a list of names.
void PutNames(StubCall& c, HRESULT hr, DWORD count, LPWSTR* names) {
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutTexts(c.out, names, count);
    FreeTaskTexts(names, count);
}

void QueryConditionNamesStub(void* object, StubCall& c) {
    uint32_t category = 0;
    c.in >> category;
    DWORD count = 0;
    LPWSTR* names = nullptr;
    const HRESULT hr = Target(object).QueryConditionNames(category, &count, &names);
    PutNames(c, hr, count, names);
}

// Serves the queries whose argument is a text and whose answer is a list of names. The member
// pointer is a template argument, so each query gets a plain function that fits in the method
// table.
template <HRESULT (IOPCEventServer::*Method)(LPWSTR, DWORD*, LPWSTR**)>
void NamesOfTextStub(void* object, StubCall& c) {
    std::u16string text = GetText(c.in);
    DWORD count = 0;
    LPWSTR* names = nullptr;
    const HRESULT hr = (Target(object).*Method)(text.data(), &count, &names);
    PutNames(c, hr, count, names);
}

void QueryEventAttributesStub(void* object, StubCall& c) {
    uint32_t category = 0;
    c.in >> category;
    DWORD count = 0;
    DWORD* ids = nullptr;
    LPWSTR* texts = nullptr;
    VARTYPE* types = nullptr;
    const HRESULT hr = Target(object).QueryEventAttributes(category, &count, &ids, &texts, &types);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) {
        PutDwords(c.out, ids, count);
        PutTexts(c.out, texts, count);
        // The vector is built from a pointer range, which gives the wire type aq. If the server
        // left types null, the range is empty and no null pointer is advanced by count.
        c.out << std::vector<uint16_t>(types, types + (types ? count : 0));
    }
    CoTaskMemFree(ids);
    FreeTaskTexts(texts, count);
    CoTaskMemFree(types);
}

void TranslateToItemIDsStub(void* object, StubCall& c) {
    std::u16string source = GetText(c.in);
    uint32_t category = 0;
    c.in >> category;
    std::u16string condition = GetText(c.in);
    // The three texts and the list must be read in the order of "susau"; the category lies between
    // source and condition.
    std::u16string subcondition = GetText(c.in);
    std::vector<DWORD> ids = GetDwords(c.in);
    // No count comes back from the server: the three result lists are taken to have one entry per
    // attribute id that was sent.
    const DWORD count = static_cast<DWORD>(ids.size());
    LPWSTR* items = nullptr;
    LPWSTR* nodes = nullptr;
    CLSID* classes = nullptr;
    const HRESULT hr = Target(object).TranslateToItemIDs(source.data(), category, condition.data(),
                                                         subcondition.data(), count, ids.data(),
                                                         &items, &nodes, &classes);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) {
        PutTexts(c.out, items, count);
        PutTexts(c.out, nodes, count);
        // Class ids go out as an array of texts, opened by hand because they are written one at a
        // time. A null array is sent as an empty list.
        c.out.openContainer("s");
        for (DWORD i = 0; classes && i < count; ++i) PutGuid(c.out, classes[i]);
        c.out.closeContainer();
    }
    FreeTaskTexts(items, count);
    FreeTaskTexts(nodes, count);
    CoTaskMemFree(classes);
}

// Releases a condition state from either side: one filled by the server and one that the reply
// reader built only in part. It reads every pointer in the record, so fields that were not filled
// have to be null. The counts in the record must match the lists, since they decide how many texts
// and values are released.
void FreeConditionState(OPCCONDITIONSTATE* s) {
    if (!s) return;
    CoTaskMemFree(s->szActiveSubCondition);
    CoTaskMemFree(s->szASCDefinition);
    CoTaskMemFree(s->szASCDescription);
    CoTaskMemFree(s->szAcknowledgerID);
    CoTaskMemFree(s->szComment);
    FreeTaskTexts(s->pszSCNames, s->dwNumSCs);
    FreeTaskTexts(s->pszSCDefinitions, s->dwNumSCs);
    CoTaskMemFree(s->pdwSCSeverities);
    FreeTaskTexts(s->pszSCDescriptions, s->dwNumSCs);
    // A VARIANT can own a string or an array, so each one is cleared before the memory that holds
    // them is freed.
    for (DWORD i = 0; s->pEventAttributes && i < s->dwNumEventAttrs; ++i) {
        VariantClear(&s->pEventAttributes[i]);
    }
    CoTaskMemFree(s->pEventAttributes);
    CoTaskMemFree(s->pErrors);
    CoTaskMemFree(s);
}

void GetConditionStateStub(void* object, StubCall& c) {
    std::u16string source = GetText(c.in);
    std::u16string condition = GetText(c.in);
    std::vector<DWORD> ids = GetDwords(c.in);
    OPCCONDITIONSTATE* s = nullptr;
    const HRESULT hr = Target(object).GetConditionState(
        source.data(), condition.data(), static_cast<DWORD>(ids.size()), ids.data(), &s);
    PutHResult(c.out, hr);
    // The writes below follow kConditionState field by field. The order is that of the signature,
    // and GetConditionState reads them in the same sequence.
    if (SUCCEEDED(hr) && s) {
        c.out.openStruct(kConditionState);
        c.out << s->wState;
        PutText(c.out, s->szActiveSubCondition);
        PutText(c.out, s->szASCDefinition);
        c.out << static_cast<uint32_t>(s->dwASCSeverity);
        PutText(c.out, s->szASCDescription);
        c.out << s->wQuality;
        PutFileTime(c.out, s->ftLastAckTime);
        PutFileTime(c.out, s->ftSubCondLastActive);
        PutFileTime(c.out, s->ftCondLastActive);
        PutFileTime(c.out, s->ftCondLastInactive);
        PutText(c.out, s->szAcknowledgerID);
        PutText(c.out, s->szComment);
        PutTexts(c.out, s->pszSCNames, s->dwNumSCs);
        PutTexts(c.out, s->pszSCDefinitions, s->dwNumSCs);
        PutDwords(c.out, s->pdwSCSeverities, s->dwNumSCs);
        PutTexts(c.out, s->pszSCDescriptions, s->dwNumSCs);
        // If the attribute array is null, its count is sent as zero whatever the record says, so
        // no value is read through the null pointer.
        PutValues(c.out, s->pEventAttributes ? s->dwNumEventAttrs : 0, s->pEventAttributes);
        PutHResults(c.out, s->pErrors, s->dwNumEventAttrs);
        c.out.closeStruct();
    }
    FreeConditionState(s);
}

// One body for enabling and disabling conditions by area or by source. The four methods take a
// list of names and return nothing but an HRESULT.
template <HRESULT (IOPCEventServer::*Method)(DWORD, LPWSTR*)>
void ConditionsStub(void* object, StubCall& c) {
    std::vector<std::u16string> names = GetTexts(c.in);
    // The pointers refer to the strings in names, so that vector must stay alive and unchanged
    // until the call is over.
    std::vector<LPWSTR> pointers = TextPointers(names);
    PutHResult(c.out,
               (Target(object).*Method)(static_cast<DWORD>(pointers.size()), pointers.data()));
}

void AckConditionStub(void* object, StubCall& c) {
    std::u16string acknowledger = GetText(c.in);
    std::u16string comment = GetText(c.in);
    std::vector<std::u16string> sources = GetTexts(c.in);
    std::vector<std::u16string> conditions = GetTexts(c.in);
    std::vector<uint64_t> times;
    c.in >> times;
    std::vector<DWORD> cookies = GetDwords(c.in);
    const size_t count = sources.size();
    // The server receives one count for four arrays. If 2 sources came with 1 cookie, it would
    // read a second cookie that does not exist, so the lists are compared with the sources before
    // the call.
    if (conditions.size() != count || times.size() != count || cookies.size() != count) {
        ThrowInvalidArgs("lists of different lengths");
    }
    std::vector<FILETIME> activeTimes;
    // Times travel as single 64-bit numbers and are turned back into the two-part FILETIME the
    // method expects.
    for (uint64_t t : times) activeTimes.push_back(UInt64ToFileTime(t));
    std::vector<LPWSTR> sourceList = TextPointers(sources),
                        conditionList = TextPointers(conditions);
    HRESULT* errors = nullptr;
    const HRESULT hr = Target(object).AckCondition(
        static_cast<DWORD>(count), acknowledger.data(), comment.data(), sourceList.data(),
        conditionList.data(), activeTimes.data(), cookies.data(), &errors);
    PutHResult(c.out, hr);
    // One result per acknowledged condition; the proxy expects as many as it sent sources.
    if (SUCCEEDED(hr)) PutHResults(c.out, errors, static_cast<DWORD>(count));
    CoTaskMemFree(errors);
}

void CreateAreaBrowserStub(void* object, StubCall& c) {
    // The id decides which interface the browser is asked for. It is sent as text, as with
    // subscriptions.
    const IID iid = GetGuid(c.in);
    ComPtr<IUnknown> browser;
    const HRESULT hr = Target(object).CreateAreaBrowser(iid, browser.ReleaseAndGetAddressOf());
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutObjectRef(c.out, c.bus, c.peer, browser.Get());
}

// The condition state of a reply, allocated as the in-process server allocates it.
OPCCONDITIONSTATE* GetConditionState(sdbus::Message& r) {
    auto* s = TaskArray<OPCCONDITIONSTATE>(1);
    try {
        r.enterStruct(kConditionState);
        r >> s->wState;
        s->szActiveSubCondition = TaskText(GetText(r));
        s->szASCDefinition = TaskText(GetText(r));
        // The 32-bit fields go through a uint32_t so that the stream sees the type u, whatever
        // type DWORD is here.
        uint32_t severity = 0;
        r >> severity;
        s->dwASCSeverity = severity;
        s->szASCDescription = TaskText(GetText(r));
        r >> s->wQuality;
        s->ftLastAckTime = GetFileTime(r);
        s->ftSubCondLastActive = GetFileTime(r);
        s->ftCondLastActive = GetFileTime(r);
        s->ftCondLastInactive = GetFileTime(r);
        s->szAcknowledgerID = TaskText(GetText(r));
        s->szComment = TaskText(GetText(r));
        DWORD count = 0;
        s->pszSCNames = GetTaskTexts(r, &count);
        // Set straight after the first list, because the handler needs it to free the names if one
        // of the next reads throws. The three lists that follow are read against this count: with
        // 2 names, 2 definitions, severities and descriptions belong to them.
        s->dwNumSCs = count;
        s->pszSCDefinitions = GetTaskTexts(r, nullptr, count);
        s->pdwSCSeverities = GetTaskArray32<DWORD>(r, "u", nullptr, count);
        s->pszSCDescriptions = GetTaskTexts(r, nullptr, count);
        // The values are held by this local list until the record has an array for them, so they
        // have an owner if reading the errors or allocating the array throws.
        Values attributes;
        GetValues(r, &attributes);
        const DWORD attributeCount = static_cast<DWORD>(attributes.items.size());
        s->pErrors = GetTaskArray32<HRESULT>(r, "i", nullptr, attributeCount);
        s->pEventAttributes = TaskArray<VARIANT>(attributeCount);
        // Copies the VARIANTs bit by bit, so for a moment both the list and the record refer to
        // the same strings. Clearing the list next leaves the record as the sole owner and
        // prevents a double release.
        std::copy(attributes.items.begin(), attributes.items.end(), s->pEventAttributes);
        attributes.items.clear();  // moved into the record
        // Stored only once the array is filled, so the handler never clears values that were not
        // copied. It comes before exitStruct, which can still throw and would then need the count.
        s->dwNumEventAttrs = attributeCount;
        r.exitStruct();
    } catch (...) {
        FreeConditionState(s);
        throw;
    }
    return s;
}

class Proxy final : public TearOff<IOPCEventServer> {
  public:
    using TearOff::TearOff;

    HRESULT GetStatus(OPCEVENTSERVERSTATUS** ppEventServerStatus) override {
        if (!ppEventServerStatus) return E_INVALIDARG;
        *ppEventServerStatus = nullptr;
        return CallRemote(Remote(), kName, "GetStatus", NoArguments, [&](sdbus::Message& r) {
            // Built on the stack and copied to the caller's record at the end, so the caller does
            // not see a half-read status.
            OPCEVENTSERVERSTATUS status{};
            uint32_t state = 0;
            r.enterStruct("tttuqqqs");
            status.ftStartTime = GetFileTime(r);
            status.ftCurrentTime = GetFileTime(r);
            status.ftLastUpdateTime = GetFileTime(r);
            r >> state >> status.wMajorVersion >> status.wMinorVersion >> status.wBuildNumber;
            status.dwServerState = static_cast<OPCEVENTSERVERSTATE>(state);
            // Allocated before the vendor text is read. If that read throws, the guard frees the
            // record, and the caller's pointer is still null.
            TaskArrayGuard<OPCEVENTSERVERSTATUS> out{TaskArray<OPCEVENTSERVERSTATUS>(1)};
            status.szVendorInfo = GetTaskText(r);
            r.exitStruct();
            *out.array = status;
            *ppEventServerStatus = out.Release();
        });
    }

    HRESULT CreateEventSubscription(BOOL bActive, DWORD dwBufferTime, DWORD dwMaxSize,
                                    OPCHANDLE hClientSubscription, REFIID riid, LPUNKNOWN* ppUnk,
                                    DWORD* pdwRevisedBufferTime,
                                    DWORD* pdwRevisedMaxSize) override {
        if (!ppUnk || !pdwRevisedBufferTime || !pdwRevisedMaxSize) return E_INVALIDARG;
        *ppUnk = nullptr;
        return CallRemote(
            Remote(), kName, "CreateEventSubscription",
            [&](sdbus::Message& m) {
                // The lambda can refer to the parameters because the message is built during
                // CallRemote. The flag is compared with FALSE to give a bool for the wire type b.
                m << (bActive != FALSE) << static_cast<uint32_t>(dwBufferTime)
                  << static_cast<uint32_t>(dwMaxSize) << static_cast<uint32_t>(hClientSubscription);
                PutGuid(m, riid);
            },
            [&](sdbus::Message& r) {
                // The reference is read first because the stub writes it ahead of the two revised
                // numbers. It is requested with the caller's riid, so the pointer stored is of the
                // interface the caller asked for.
                GetInterfaceRef(r, Remote(), riid, reinterpret_cast<void**>(ppUnk));
                uint32_t buffer = 0, max = 0;
                r >> buffer >> max;
                *pdwRevisedBufferTime = buffer;
                *pdwRevisedMaxSize = max;
            });
    }

    HRESULT QueryAvailableFilters(DWORD* pdwFilterMask) override {
        if (!pdwFilterMask) return E_INVALIDARG;
        return CallRemote(Remote(), kName, "QueryAvailableFilters", NoArguments,
                          [&](sdbus::Message& r) {
                              uint32_t mask = 0;
                              r >> mask;
                              *pdwFilterMask = mask;
                          });
    }

    // The count is returned through pdwCount once both lists are complete. The category ids and
    // their descriptions are parallel: entry i of one belongs to entry i of the other.
    HRESULT QueryEventCategories(DWORD dwEventType, DWORD* pdwCount, DWORD** ppdwEventCategories,
                                 LPWSTR** ppszEventCategoryDescs) override {
        if (!pdwCount || !ppdwEventCategories || !ppszEventCategoryDescs) return E_INVALIDARG;
        *ppdwEventCategories = nullptr;
        *ppszEventCategoryDescs = nullptr;
        return CallRemote(
            Remote(), kName, "QueryEventCategories",
            [&](sdbus::Message& m) { m << static_cast<uint32_t>(dwEventType); },
            [&](sdbus::Message& r) {
                DWORD count = 0;
                // The guard keeps the ids until the descriptions have arrived. If reading those
                // throws, the ids are freed and the caller's pointers stay null.
                TaskArrayGuard<DWORD> ids{GetTaskArray32<DWORD>(r, "u", &count)};
                *ppszEventCategoryDescs = GetTaskTexts(r, nullptr, count);
                *ppdwEventCategories = ids.Release();
                *pdwCount = count;
            });
    }

    // The three name queries differ in their argument alone, so each passes a lambda that writes
    // it; NamesCall does the rest.
    HRESULT QueryConditionNames(DWORD dwEventCategory, DWORD* pdwCount,
                                LPWSTR** ppszConditionNames) override {
        return NamesCall(
            "QueryConditionNames",
            [&](sdbus::Message& m) { m << static_cast<uint32_t>(dwEventCategory); }, pdwCount,
            ppszConditionNames);
    }

    HRESULT QuerySubConditionNames(LPWSTR szConditionName, DWORD* pdwCount,
                                   LPWSTR** ppszSubConditionNames) override {
        return NamesCall(
            "QuerySubConditionNames", [&](sdbus::Message& m) { PutText(m, szConditionName); },
            pdwCount, ppszSubConditionNames);
    }

    HRESULT QuerySourceConditions(LPWSTR szSource, DWORD* pdwCount,
                                  LPWSTR** ppszConditionNames) override {
        return NamesCall(
            "QuerySourceConditions", [&](sdbus::Message& m) { PutText(m, szSource); }, pdwCount,
            ppszConditionNames);
    }

    // Returns three parallel arrays under one count. None of the caller's pointers is set until
    // all three have been read, so after a bad reply they are still null.
    HRESULT QueryEventAttributes(DWORD dwEventCategory, DWORD* pdwCount, DWORD** ppdwAttrIDs,
                                 LPWSTR** ppszAttrDescs, VARTYPE** ppvtAttrTypes) override {
        if (!pdwCount || !ppdwAttrIDs || !ppszAttrDescs || !ppvtAttrTypes) return E_INVALIDARG;
        *ppdwAttrIDs = nullptr;
        *ppszAttrDescs = nullptr;
        *ppvtAttrTypes = nullptr;
        return CallRemote(
            Remote(), kName, "QueryEventAttributes",
            [&](sdbus::Message& m) { m << static_cast<uint32_t>(dwEventCategory); },
            [&](sdbus::Message& r) {
                DWORD count = 0;
                TaskArrayGuard<DWORD> ids{GetTaskArray32<DWORD>(r, "u", &count)};
                // The texts have no guard, as the ids do, so from here to the end of the try block
                // the handler is responsible for them.
                LPWSTR* texts = GetTaskTexts(r, nullptr, count);
                std::vector<uint16_t> types;
                try {
                    r >> types;
                    // Ids and texts are read against count, but this list comes through a plain
                    // stream read and has to be compared by hand. With 3 ids and 2 types, the
                    // caller would take a third type from beyond the array.
                    if (types.size() != count) ThrowInvalidArgs("a reply of the wrong length");
                    VARTYPE* out = TaskArray<VARTYPE>(count);
                    std::copy(types.begin(), types.end(), out);
                    *ppvtAttrTypes = out;
                } catch (...) {
                    FreeTaskTexts(texts, count);
                    throw;
                }
                *ppszAttrDescs = texts;
                *ppdwAttrIDs = ids.Release();
                *pdwCount = count;
            });
    }

    HRESULT TranslateToItemIDs(LPWSTR szSource, DWORD dwEventCategory, LPWSTR szConditionName,
                               LPWSTR szSubconditionName, DWORD dwCount, DWORD* pdwAssocAttrIDs,
                               LPWSTR** ppszAttrItemIDs, LPWSTR** ppszNodeNames,
                               CLSID** ppCLSIDs) override {
        // The attribute ids may be null when the count is zero. The three output pointers are
        // required in any case.
        if (!ppszAttrItemIDs || !ppszNodeNames || !ppCLSIDs || (dwCount && !pdwAssocAttrIDs)) {
            return E_INVALIDARG;
        }
        *ppszAttrItemIDs = *ppszNodeNames = nullptr;
        *ppCLSIDs = nullptr;
        return CallRemote(
            Remote(), kName, "TranslateToItemIDs",
            [&](sdbus::Message& m) {
                PutText(m, szSource);
                m << static_cast<uint32_t>(dwEventCategory);
                PutText(m, szConditionName);
                PutText(m, szSubconditionName);
                PutDwords(m, pdwAssocAttrIDs, dwCount);
            },
            [&](sdbus::Message& r) {
                // The caller's own count is the expected length of each list, as the reply carries
                // no count of its own.
                LPWSTR* items = GetTaskTexts(r, nullptr, dwCount);
                // Declared before the try block and null at first, so the handler can release it
                // even if reading the node names is what failed.
                LPWSTR* nodes = nullptr;
                try {
                    nodes = GetTaskTexts(r, nullptr, dwCount);
                    std::vector<std::u16string> classes = GetTexts(r);
                    // The loop below indexes the received texts with the caller's count, so a
                    // shorter list must be stopped here.
                    if (classes.size() != dwCount) ThrowInvalidArgs("a reply of the wrong length");
                    CLSID* out = TaskArray<CLSID>(dwCount);
                    for (DWORD i = 0; i < dwCount; ++i)
                        CLSIDFromString(classes[i].c_str(), &out[i]);
                    *ppCLSIDs = out;
                } catch (...) {
                    FreeTaskTexts(items, dwCount);
                    FreeTaskTexts(nodes, dwCount);
                    throw;
                }
                *ppszAttrItemIDs = items;
                *ppszNodeNames = nodes;
            });
    }

    HRESULT GetConditionState(LPWSTR szSource, LPWSTR szConditionName, DWORD dwNumEventAttrs,
                              DWORD* pdwAttributeIDs,
                              OPCCONDITIONSTATE** ppConditionState) override {
        if (!ppConditionState || (dwNumEventAttrs && !pdwAttributeIDs)) return E_INVALIDARG;
        *ppConditionState = nullptr;
        // The reply is read by the free function, written as dbus::GetConditionState because the
        // plain name would find this member instead. It returns a finished record or throws, so
        // the caller's pointer is either complete or null.
        return CallRemote(
            Remote(), kName, "GetConditionState",
            [&](sdbus::Message& m) {
                PutText(m, szSource);
                PutText(m, szConditionName);
                PutDwords(m, pdwAttributeIDs, dwNumEventAttrs);
            },
            [&](sdbus::Message& r) { *ppConditionState = dbus::GetConditionState(r); });
    }

    // The four enable and disable methods share NamesArgument; the name passed on selects the row
    // in the method table and with it the server method.
    HRESULT EnableConditionByArea(DWORD dwNumAreas, LPWSTR* pszAreas) override {
        return NamesArgument("EnableConditionByArea", dwNumAreas, pszAreas);
    }
    HRESULT EnableConditionBySource(DWORD dwNumSources, LPWSTR* pszSources) override {
        return NamesArgument("EnableConditionBySource", dwNumSources, pszSources);
    }
    HRESULT DisableConditionByArea(DWORD dwNumAreas, LPWSTR* pszAreas) override {
        return NamesArgument("DisableConditionByArea", dwNumAreas, pszAreas);
    }
    HRESULT DisableConditionBySource(DWORD dwNumSources, LPWSTR* pszSources) override {
        return NamesArgument("DisableConditionBySource", dwNumSources, pszSources);
    }

    HRESULT AckCondition(DWORD dwCount, LPWSTR szAcknowledgerID, LPWSTR szComment,
                         LPWSTR* pszSource, LPWSTR* pszConditionName, FILETIME* pftActiveTime,
                         DWORD* pdwCookie, HRESULT** ppErrors) override {
        // With a count of zero the four arrays may be null. The place for the error list is
        // required even then.
        if (!ppErrors ||
            (dwCount && (!pszSource || !pszConditionName || !pftActiveTime || !pdwCookie))) {
            return E_INVALIDARG;
        }
        *ppErrors = nullptr;
        return CallRemote(
            Remote(), kName, "AckCondition",
            [&](sdbus::Message& m) {
                PutText(m, szAcknowledgerID);
                PutText(m, szComment);
                PutTexts(m, pszSource, dwCount);
                PutTexts(m, pszConditionName, dwCount);
                // Collected into a vector first so that the times go out as one array of type at,
                // between the condition names and the cookies.
                std::vector<uint64_t> times;
                for (DWORD i = 0; i < dwCount; ++i)
                    times.push_back(FileTimeToUInt64(pftActiveTime[i]));
                m << times;
                PutDwords(m, pdwCookie, dwCount);
            },
            [&](sdbus::Message& r) { *ppErrors = GetTaskHResults(r, dwCount); });
    }

    // The browser arrives as an object reference bound to the same remote side, and the caller
    // owns the pointer it receives.
    HRESULT CreateAreaBrowser(REFIID riid, LPUNKNOWN* ppUnk) override {
        if (!ppUnk) return E_INVALIDARG;
        *ppUnk = nullptr;
        return CallRemote(
            Remote(), kName, "CreateAreaBrowser", [&](sdbus::Message& m) { PutGuid(m, riid); },
            [&](sdbus::Message& r) {
                GetInterfaceRef(r, Remote(), riid, reinterpret_cast<void**>(ppUnk));
            });
    }

  private:
    // Build is any callable that writes the query's single argument. The count is passed straight
    // to the reader of the list, so it is set from the reply, while the list pointer is cleared
    // beforehand.
    template <class Build>
    HRESULT NamesCall(const char* method, Build build, DWORD* pdwCount, LPWSTR** ppNames) {
        if (!pdwCount || !ppNames) return E_INVALIDARG;
        *ppNames = nullptr;
        return CallRemote(Remote(), kName, method, build,
                          [&](sdbus::Message& r) { *ppNames = GetTaskTexts(r, pdwCount); });
    }

    // Sends a list of names and expects nothing but the HRESULT. A null list is accepted when the
    // count is zero and is sent as an empty array.
    HRESULT NamesArgument(const char* method, DWORD count, LPWSTR* names) {
        if (count && !names) return E_INVALIDARG;
        return CallRemote(
            Remote(), kName, method, [&](sdbus::Message& m) { PutTexts(m, names, count); },
            NoResults);
    }
};

}  // namespace

const InterfaceWire& IOPCEventServerWire() {
    // Made once, on first use, and shared by all callers afterwards. A reply signature starts with
    // i for the HRESULT; what follows it is present when the call succeeded. The template stubs
    // are instantiated here, so a row pairs a method name with the member function it must reach,
    // and a mismatch between the two would still compile.
    static const InterfaceWire wire{
        &IID_IOPCEventServer,
        kName,
        {
            {"GetStatus", "", "i(tttuqqqs)", GetStatusStub},
            {"CreateEventSubscription", "buuus", "i(oas)uu", CreateEventSubscriptionStub},
            {"QueryAvailableFilters", "", "iu", QueryAvailableFiltersStub},
            {"QueryEventCategories", "u", "iauas", QueryEventCategoriesStub},
            {"QueryConditionNames", "u", "ias", QueryConditionNamesStub},
            {"QuerySubConditionNames", "s", "ias",
             NamesOfTextStub<&IOPCEventServer::QuerySubConditionNames>},
            {"QuerySourceConditions", "s", "ias",
             NamesOfTextStub<&IOPCEventServer::QuerySourceConditions>},
            {"QueryEventAttributes", "u", "iauasaq", QueryEventAttributesStub},
            {"TranslateToItemIDs", "susau", "iasasas", TranslateToItemIDsStub},
            {"GetConditionState", "ssau", "i(qssusqttttssasasauasa(qv)ai)", GetConditionStateStub},
            {"EnableConditionByArea", "as", "i",
             ConditionsStub<&IOPCEventServer::EnableConditionByArea>},
            {"EnableConditionBySource", "as", "i",
             ConditionsStub<&IOPCEventServer::EnableConditionBySource>},
            {"DisableConditionByArea", "as", "i",
             ConditionsStub<&IOPCEventServer::DisableConditionByArea>},
            {"DisableConditionBySource", "as", "i",
             ConditionsStub<&IOPCEventServer::DisableConditionBySource>},
            {"AckCondition", "ssasasatau", "iai", AckConditionStub},
            {"CreateAreaBrowser", "s", "i(oas)", CreateAreaBrowserStub},
        },
        [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
            return std::make_unique<Proxy>(owner);
        }};
    return wire;
}

}  // namespace dbus
