// IOPCEventSubscriptionMgt across the bus.
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/interface_wires.h"
#include "platform/opc/opcae.h"

namespace dbus {
namespace {

constexpr const char* kName = "IOPCEventSubscriptionMgt";

IOPCEventSubscriptionMgt& Target(void* object) {
    return *static_cast<IOPCEventSubscriptionMgt*>(object);
}

// Reads the arguments in the order Proxy::SetFilter writes them: type, categories, both
// severities, areas, sources. A D-Bus message is read sequentially, so the reads cannot be
// reordered on one side alone.
void SetFilterStub(void* object, StubCall& c) {
    uint32_t type = 0, low = 0, high = 0;
    c.in >> type;
    std::vector<DWORD> categories = GetDwords(c.in);
    c.in >> low >> high;
    std::vector<std::u16string> areas = GetTexts(c.in);
    std::vector<std::u16string> sources = GetTexts(c.in);
    // These hold only pointers into areas and sources, which therefore have to stay alive and
    // unchanged until SetFilter returns.
    std::vector<LPWSTR> areaList = TextPointers(areas), sourceList = TextPointers(sources);
    PutHResult(c.out, Target(object).SetFilter(
                          type, static_cast<DWORD>(categories.size()), categories.data(), low, high,
                          static_cast<DWORD>(areaList.size()), areaList.data(),
                          static_cast<DWORD>(sourceList.size()), sourceList.data()));
}

void GetFilterStub(void* object, StubCall& c) {
    // Counts start at zero and pointers at null, so the cleanup at the end has defined values even
    // if the call fails without setting them.
    DWORD type = 0, categoryCount = 0, low = 0, high = 0, areaCount = 0, sourceCount = 0;
    DWORD* categories = nullptr;
    LPWSTR* areas = nullptr;
    LPWSTR* sources = nullptr;
    const HRESULT hr = Target(object).GetFilter(&type, &categoryCount, &categories, &low, &high,
                                                &areaCount, &areas, &sourceCount, &sources);
    // The result code goes first, and values follow only on success. The test is SUCCEEDED, so a
    // code such as S_FALSE still carries the filter.
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) {
        c.out << static_cast<uint32_t>(type);
        PutDwords(c.out, categories, categoryCount);
        c.out << static_cast<uint32_t>(low) << static_cast<uint32_t>(high);
        PutTexts(c.out, areas, areaCount);
        PutTexts(c.out, sources, sourceCount);
    }
    // The target hands over ownership of its three arrays. They are released on success and
    // failure alike, and only after their contents have been written to the reply.
    CoTaskMemFree(categories);
    FreeTaskTexts(areas, areaCount);
    FreeTaskTexts(sources, sourceCount);
}

void SelectReturnedAttributesStub(void* object, StubCall& c) {
    uint32_t category = 0;
    c.in >> category;
    std::vector<DWORD> ids = GetDwords(c.in);
    PutHResult(c.out, Target(object).SelectReturnedAttributes(
                          category, static_cast<DWORD>(ids.size()), ids.data()));
}

void GetReturnedAttributesStub(void* object, StubCall& c) {
    uint32_t category = 0;
    c.in >> category;
    DWORD count = 0;
    DWORD* ids = nullptr;
    const HRESULT hr = Target(object).GetReturnedAttributes(category, &count, &ids);
    PutHResult(c.out, hr);
    // The array is sent with its length built in, so count is not written separately.
    if (SUCCEEDED(hr)) PutDwords(c.out, ids, count);
    CoTaskMemFree(ids);
}

void RefreshStub(void* object, StubCall& c) {
    uint32_t connection = 0;
    c.in >> connection;
    // The connection number is passed on just as the client sent it; no lookup or translation
    // happens here.
    PutHResult(c.out, Target(object).Refresh(connection));
}

void CancelRefreshStub(void* object, StubCall& c) {
    uint32_t connection = 0;
    c.in >> connection;
    PutHResult(c.out, Target(object).CancelRefresh(connection));
}

void GetStateStub(void* object, StubCall& c) {
    BOOL active = FALSE;
    DWORD buffer = 0, max = 0;
    OPCHANDLE client = 0;
    // The target gets four valid pointers to locals, and their values reach the reply only if the
    // call succeeds.
    const HRESULT hr = Target(object).GetState(&active, &buffer, &max, &client);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) {
        c.out << (active != FALSE) << static_cast<uint32_t>(buffer) << static_cast<uint32_t>(max)
              << static_cast<uint32_t>(client);
    }
}

// Reads a (present, value) pair, which stands in for a pointer that may be null because D-Bus has
// no null value. The value is read even when present is false, since both fields are always in the
// struct and must be consumed before leaving it.
template <class Wire>
bool GetOptional(sdbus::Message& m, const char* signature, Wire* value) {
    bool present = false;
    m.enterStruct(signature);
    m >> present >> *value;
    m.exitStruct();
    return present;
}

void SetStateStub(void* object, StubCall& c) {
    bool active = false;
    uint32_t buffer = 0, max = 0, client = 0;
    const bool hasActive = GetOptional(c.in, "bb", &active);
    const bool hasBuffer = GetOptional(c.in, "bu", &buffer);
    const bool hasMax = GetOptional(c.in, "bu", &max);
    // The client handle is not wrapped in a pair, as the interface takes it by value.
    c.in >> client;
    // SetState takes pointers to BOOL and DWORD, so the wire values are copied into variables of
    // those types whose addresses can be passed.
    BOOL activeFlag = active;
    DWORD bufferTime = buffer, maxSize = max, revisedBuffer = 0, revisedMax = 0;
    // An absent value becomes a null pointer again. For example, (false, 0) for the buffer time
    // gives nullptr, while (true, 0) gives a pointer to 0. Both revised values are always
    // requested, whether or not the remote caller wanted them.
    const HRESULT hr = Target(object).SetState(
        hasActive ? &activeFlag : nullptr, hasBuffer ? &bufferTime : nullptr,
        hasMax ? &maxSize : nullptr, client, &revisedBuffer, &revisedMax);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr))
        c.out << static_cast<uint32_t>(revisedBuffer) << static_cast<uint32_t>(revisedMax);
}

// Client side of the stubs above. Each method hands CallRemote one function that writes the
// arguments and one that reads the results, with NoArguments or NoResults where there are none.
// These functions capture by reference, so they are valid only while the method is running. Method
// names and field order must match the table at the end.
class Proxy final : public TearOff<IOPCEventSubscriptionMgt> {
  public:
    using TearOff::TearOff;

    HRESULT SetFilter(DWORD dwEventType, DWORD dwNumCategories, DWORD* pdwEventCategories,
                      DWORD dwLowSeverity, DWORD dwHighSeverity, DWORD dwNumAreas,
                      LPWSTR* pszAreaList, DWORD dwNumSources, LPWSTR* pszSourceList) override {
        // A null list is allowed only with a count of zero; otherwise the writer below would read
        // through a null pointer.
        if ((dwNumCategories && !pdwEventCategories) || (dwNumAreas && !pszAreaList) ||
            (dwNumSources && !pszSourceList)) {
            return E_INVALIDARG;
        }
        return CallRemote(
            Remote(), kName, "SetFilter",
            [&](sdbus::Message& m) {
                m << static_cast<uint32_t>(dwEventType);
                PutDwords(m, pdwEventCategories, dwNumCategories);
                m << static_cast<uint32_t>(dwLowSeverity) << static_cast<uint32_t>(dwHighSeverity);
                PutTexts(m, pszAreaList, dwNumAreas);
                PutTexts(m, pszSourceList, dwNumSources);
            },
            NoResults);
    }

    HRESULT GetFilter(DWORD* pdwEventType, DWORD* pdwNumCategories, DWORD** ppdwEventCategories,
                      DWORD* pdwLowSeverity, DWORD* pdwHighSeverity, DWORD* pdwNumAreas,
                      LPWSTR** ppszAreaList, DWORD* pdwNumSources,
                      LPWSTR** ppszSourceList) override {
        // All nine outputs are required, because the reader stores into each without a further
        // check.
        if (!pdwEventType || !pdwNumCategories || !ppdwEventCategories || !pdwLowSeverity ||
            !pdwHighSeverity || !pdwNumAreas || !ppszAreaList || !pdwNumSources ||
            !ppszSourceList) {
            return E_INVALIDARG;
        }
        *ppdwEventCategories = nullptr;
        *ppszAreaList = *ppszSourceList = nullptr;
        // The output arrays were cleared first, so a failed call leaves them null. The reader
        // fills locals and assigns the outputs only once the whole reply has been read, so the
        // caller never gets a partial filter.
        return CallRemote(Remote(), kName, "GetFilter", NoArguments, [&](sdbus::Message& r) {
            uint32_t type = 0, low = 0, high = 0;
            r >> type;
            DWORD categoryCount = 0, areaCount = 0, sourceCount = 0;
            // The guard frees the categories if a later read throws; Release then passes ownership
            // to the caller.
            TaskArrayGuard<DWORD> categories{GetTaskArray32<DWORD>(r, "u", &categoryCount)};
            r >> low >> high;
            // The areas have no guard, so the try block below frees them if reading the sources
            // throws.
            LPWSTR* areas = GetTaskTexts(r, &areaCount);
            LPWSTR* sources = nullptr;
            try {
                sources = GetTaskTexts(r, &sourceCount);
            } catch (...) {
                FreeTaskTexts(areas, areaCount);
                throw;
            }
            *pdwEventType = type;
            *pdwNumCategories = categoryCount;
            *ppdwEventCategories = categories.Release();
            *pdwLowSeverity = low;
            *pdwHighSeverity = high;
            *pdwNumAreas = areaCount;
            *ppszAreaList = areas;
            *pdwNumSources = sourceCount;
            *ppszSourceList = sources;
        });
    }

    HRESULT SelectReturnedAttributes(DWORD dwEventCategory, DWORD dwCount,
                                     DWORD* dwAttributeIDs) override {
        if (dwCount && !dwAttributeIDs) return E_INVALIDARG;
        return CallRemote(
            Remote(), kName, "SelectReturnedAttributes",
            [&](sdbus::Message& m) {
                m << static_cast<uint32_t>(dwEventCategory);
                PutDwords(m, dwAttributeIDs, dwCount);
            },
            NoResults);
    }

    HRESULT GetReturnedAttributes(DWORD dwEventCategory, DWORD* pdwCount,
                                  DWORD** ppdwAttributeIDs) override {
        // Checked before the call because the reader writes through both pointers. On success the
        // caller owns the returned array.
        if (!pdwCount || !ppdwAttributeIDs) return E_INVALIDARG;
        *ppdwAttributeIDs = nullptr;
        return CallRemote(
            Remote(), kName, "GetReturnedAttributes",
            [&](sdbus::Message& m) { m << static_cast<uint32_t>(dwEventCategory); },
            [&](sdbus::Message& r) {
                *ppdwAttributeIDs = GetTaskArray32<DWORD>(r, "u", pdwCount);
            });
    }

    HRESULT Refresh(DWORD dwConnection) override {
        return CallRemote(
            Remote(), kName, "Refresh",
            [&](sdbus::Message& m) { m << static_cast<uint32_t>(dwConnection); }, NoResults);
    }

    HRESULT CancelRefresh(DWORD dwConnection) override {
        return CallRemote(
            Remote(), kName, "CancelRefresh",
            [&](sdbus::Message& m) { m << static_cast<uint32_t>(dwConnection); }, NoResults);
    }

    HRESULT GetState(BOOL* pbActive, DWORD* pdwBufferTime, DWORD* pdwMaxSize,
                     OPCHANDLE* phClientSubscription) override {
        if (!pbActive || !pdwBufferTime || !pdwMaxSize || !phClientSubscription) {
            return E_INVALIDARG;
        }
        return CallRemote(Remote(), kName, "GetState", NoArguments, [&](sdbus::Message& r) {
            // Reading into locals first leaves the caller's variables untouched if the reply
            // cannot be read. The bool then becomes a BOOL of 0 or 1.
            bool active = false;
            uint32_t buffer = 0, max = 0, client = 0;
            r >> active >> buffer >> max >> client;
            *pbActive = active;
            *pdwBufferTime = buffer;
            *pdwMaxSize = max;
            *phClientSubscription = client;
        });
    }

    HRESULT SetState(BOOL* pbActive, DWORD* pdwBufferTime, DWORD* pdwMaxSize,
                     OPCHANDLE hClientSubscription, DWORD* pdwRevisedBufferTime,
                     DWORD* pdwRevisedMaxSize) override {
        // Null pointers are not rejected here: a null input is sent as absent, and a null output
        // is skipped.
        return CallRemote(
            Remote(), kName, "SetState",
            [&](sdbus::Message& m) {
                m.openStruct("bb");
                // The && keeps a null pbActive from being dereferenced. Null sends (false, false),
                // a pointer to FALSE sends (true, false), and a pointer to any nonzero value, such
                // as 5, sends (true, true).
                m << (pbActive != nullptr) << (pbActive && *pbActive != FALSE);
                m.closeStruct();
                m.openStruct("bu");
                // The 0 sent for a null pointer only fills the field; the flag before it tells it
                // apart from a real 0. A buffer time of 500 goes out as (true, 500).
                m << (pdwBufferTime != nullptr)
                  << static_cast<uint32_t>(pdwBufferTime ? *pdwBufferTime : 0);
                m.closeStruct();
                m.openStruct("bu");
                m << (pdwMaxSize != nullptr) << static_cast<uint32_t>(pdwMaxSize ? *pdwMaxSize : 0);
                m.closeStruct();
                m << static_cast<uint32_t>(hClientSubscription);
            },
            [&](sdbus::Message& r) {
                uint32_t buffer = 0, max = 0;
                // Both values are taken from the reply even if the caller wants just one, because
                // they are read in sequence.
                r >> buffer >> max;
                if (pdwRevisedBufferTime) *pdwRevisedBufferTime = buffer;
                if (pdwRevisedMaxSize) *pdwRevisedMaxSize = max;
            });
    }
};

}  // namespace

const InterfaceWire& IOPCEventSubscriptionMgtWire() {
    // Each row gives the method name, argument signature, reply signature and stub. The names must
    // equal the strings Proxy passes to CallRemote. Every reply signature begins with i for the
    // result code, which is why the readers in Proxy start at the value after it.
    static const InterfaceWire wire{
        &IID_IOPCEventSubscriptionMgt,
        kName,
        {
            {"SetFilter", "uauuuasas", "i", SetFilterStub},
            {"GetFilter", "", "iuauuuasas", GetFilterStub},
            {"SelectReturnedAttributes", "uau", "i", SelectReturnedAttributesStub},
            {"GetReturnedAttributes", "u", "iau", GetReturnedAttributesStub},
            {"Refresh", "u", "i", RefreshStub},
            {"CancelRefresh", "u", "i", CancelRefreshStub},
            {"GetState", "", "ibuuu", GetStateStub},
            {"SetState", "(bb)(bu)(bu)u", "iuu", SetStateStub},
        },
        [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
            return std::make_unique<Proxy>(owner);
        }};
    return wire;
}

}  // namespace dbus
