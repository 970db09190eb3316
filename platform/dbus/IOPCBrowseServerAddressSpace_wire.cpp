// IOPCBrowseServerAddressSpace and IEnumString across the bus.
#include "platform/com/IEnumString.h"
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/interface_wires.h"
#include "platform/dbus/object_refs.h"
#include "platform/opc/opcda.h"
#include "platform/win32/codepage.h"

namespace dbus {
namespace {

// Carries address space browsing and string enumeration across D-Bus. The two interfaces belong
// together because a browse call does not return its names: the stub sends back a reference to an
// enumerator, and the caller then draws texts from it through the second proxy, one call per
// batch. Texts that come back to the caller are placed in task memory, which the caller must free.
// Stubs write the HRESULT first, and the proxies' reply readers start with what follows it.
constexpr const char* kBrowse = "IOPCBrowseServerAddressSpace";
constexpr const char* kEnum = "IEnumString";
// Next never asks the object for more than this many texts in one call.
constexpr ULONG kMaxTextsPerCall = 65536;

IOPCBrowseServerAddressSpace& Browse(void* object) {
    return *static_cast<IOPCBrowseServerAddressSpace*>(object);
}

IEnumString& Enum(void* object) {
    return *static_cast<IEnumString*>(object);
}

// Takes ownership of the text: it is freed whether or not it was sent, so the calling stub must
// not touch it afterwards.
void PutTextResult(StubCall& c, HRESULT hr, LPWSTR text) {
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutText(c.out, text);
    CoTaskMemFree(text);
}

void QueryOrganizationStub(void* object, StubCall& c) {
    OPCNAMESPACETYPE type = OPC_NS_FLAT;
    const HRESULT hr = Browse(object).QueryOrganization(&type);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) c.out << static_cast<uint32_t>(type);
}

void ChangeBrowsePositionStub(void* object, StubCall& c) {
    uint32_t direction = 0;
    c.in >> direction;
    // Must be read after the direction, as the signature is "us". The string is local to the stub,
    // so the pointer given to the object is good only for the length of the call.
    const std::u16string position = GetText(c.in);
    PutHResult(c.out, Browse(object).ChangeBrowsePosition(
                          static_cast<OPCBROWSEDIRECTION>(direction), position.c_str()));
}

void BrowseOPCItemIDsStub(void* object, StubCall& c) {
    uint32_t type = 0, rights = 0;
    uint16_t dataType = 0;
    c.in >> type;
    const std::u16string filter = GetText(c.in);
    // The stream is read in three steps because the filter text sits between the numbers: "usqu"
    // is type, filter, data type, rights.
    c.in >> dataType >> rights;
    ComPtr<IEnumString> texts;
    const HRESULT hr =
        Browse(object).BrowseOPCItemIDs(static_cast<OPCBROWSETYPE>(type), filter.c_str(), dataType,
                                        rights, texts.ReleaseAndGetAddressOf());
    PutHResult(c.out, hr);
    // The test is for success in general, so S_FALSE also sends a reference. The ComPtr drops the
    // stub's own hold on the enumerator when the stub returns.
    if (SUCCEEDED(hr)) PutObjectRef(c.out, c.bus, c.peer, texts.Get());
}

void GetItemIDStub(void* object, StubCall& c) {
    // Not const, unlike the other texts here, because GetItemID takes a writable LPWSTR.
    std::u16string name = GetText(c.in);
    LPWSTR id = nullptr;
    const HRESULT hr = Browse(object).GetItemID(name.data(), &id);
    PutTextResult(c, hr, id);
}

void BrowseAccessPathsStub(void* object, StubCall& c) {
    const std::u16string id = GetText(c.in);
    ComPtr<IEnumString> texts;
    const HRESULT hr = Browse(object).BrowseAccessPaths(id.c_str(), texts.ReleaseAndGetAddressOf());
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutObjectRef(c.out, c.bus, c.peer, texts.Get());
}

void NextStub(void* object, StubCall& c) {
    uint32_t wanted = 0;
    c.in >> wanted;
    // The count comes from the other process and sizes the allocation below, so it is capped
    // first. A request for 100000 texts becomes one for 65536, and the caller must go by the
    // number fetched to know what it received.
    if (wanted > kMaxTextsPerCall) wanted = kMaxTextsPerCall;
    // A request for zero still gets one slot, so the object receives a real pointer and not the
    // possibly null data() of an empty vector. The slots start as null.
    std::vector<LPOLESTR> texts(wanted ? wanted : 1, nullptr);
    ULONG fetched = 0;
    const HRESULT hr = Enum(object).Next(wanted, texts.data(), &fetched);
    // A count above the request cannot describe this buffer. It is treated as nothing fetched,
    // which keeps both loops below inside the vector.
    if (fetched > wanted) fetched = 0;
    PutHResult(c.out, hr);
    c.out.openContainer("s");
    // After a failure the loop does not run, but the array is still opened and closed, so the
    // reply keeps the form "ias" with an empty list.
    for (ULONG i = 0; SUCCEEDED(hr) && i < fetched; ++i) PutText(c.out, texts[i]);
    c.out.closeContainer();
    // Freeing does not depend on the HRESULT: texts that a failing call reported as fetched are
    // released here without having been sent.
    for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(texts[i]);
}

void SkipStub(void* object, StubCall& c) {
    uint32_t count = 0;
    c.in >> count;
    PutHResult(c.out, Enum(object).Skip(count));
}

void ResetStub(void* object, StubCall& c) {
    PutHResult(c.out, Enum(object).Reset());
}

void CloneStub(void* object, StubCall& c) {
    ComPtr<IEnumString> clone;
    const HRESULT hr = Enum(object).Clone(clone.ReleaseAndGetAddressOf());
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutObjectRef(c.out, c.bus, c.peer, clone.Get());
}

// Common path of the two browse calls that answer with an enumerator. The caller's pointer is
// cleared before the call, so it is null if no reference arrives. The lambda may capture out by
// reference because the reply is handled before CallRemote returns.
HRESULT GetEnumCall(RemoteObject& remote, const char* method, LPENUMSTRING* out,
                    std::function<void(sdbus::Message&)> build) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return CallRemote(remote, kBrowse, method, build, [&](sdbus::Message& r) {
        GetInterfaceRef(r, remote, IID_IEnumString, reinterpret_cast<void**>(out));
    });
}

class BrowseProxy final : public TearOff<IOPCBrowseServerAddressSpace> {
  public:
    using TearOff::TearOff;

    HRESULT QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) override {
        if (!pNameSpaceType) return E_INVALIDARG;
        return CallRemote(Remote(), kBrowse, "QueryOrganization", NoArguments,
                          [&](sdbus::Message& r) {
                              uint32_t type = 0;
                              r >> type;
                              *pNameSpaceType = static_cast<OPCNAMESPACETYPE>(type);
                          });
    }

    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) override {
        return CallRemote(
            Remote(), kBrowse, "ChangeBrowsePosition",
            [&](sdbus::Message& m) {
                m << static_cast<uint32_t>(dwBrowseDirection);
                PutText(m, szString);
            },
            NoResults);
    }

    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                             VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                             LPENUMSTRING* ppIEnumString) override {
        return GetEnumCall(Remote(), "BrowseOPCItemIDs", ppIEnumString, [&](sdbus::Message& m) {
            m << static_cast<uint32_t>(dwBrowseFilterType);
            // The filter has to go between the two groups of numbers, in the order in which the
            // stub reads them.
            PutText(m, szFilterCriteria);
            m << static_cast<uint16_t>(vtDataTypeFilter)
              << static_cast<uint32_t>(dwAccessRightsFilter);
        });
    }

    HRESULT GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) override {
        if (!szItemID) return E_INVALIDARG;
        *szItemID = nullptr;
        return CallRemote(
            Remote(), kBrowse, "GetItemID", [&](sdbus::Message& m) { PutText(m, szItemDataID); },
            [&](sdbus::Message& r) { *szItemID = GetTaskText(r); });
    }

    HRESULT BrowseAccessPaths(LPCWSTR szItemID, LPENUMSTRING* ppIEnumString) override {
        return GetEnumCall(Remote(), "BrowseAccessPaths", ppIEnumString,
                           [&](sdbus::Message& m) { PutText(m, szItemID); });
    }
};

class EnumProxy final : public TearOff<IEnumString> {
  public:
    using TearOff::TearOff;

    // Fills the caller's array with newly allocated texts, all or none: if one of them cannot be
    // converted or allocated, those already stored are freed and the error goes on to CallRemote.
    HRESULT Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) override {
        // The fetched count may be left out for a request of at most one text. For more, the
        // caller could not tell how many slots were filled, so null is refused.
        if (!rgelt || (celt > 1 && !pceltFetched)) return E_POINTER;
        if (pceltFetched) *pceltFetched = 0;
        return CallRemote(
            Remote(), kEnum, "Next", [&](sdbus::Message& m) { m << static_cast<uint32_t>(celt); },
            [&](sdbus::Message& r) {
                std::vector<std::string> texts;
                r >> texts;
                // The array has room for celt pointers and no more. If 5 were asked for and 6
                // arrived, the sixth would be written past its end, so such a reply is rejected
                // before anything is stored.
                if (texts.size() > celt) ThrowInvalidArgs("more texts than asked for");
                // Declared outside the try block because the handler needs it: it tells how many
                // slots hold finished texts.
                ULONG i = 0;
                try {
                    for (; i < texts.size(); ++i) {
                        const std::u16string text = Utf8ToUtf16(texts[i]);
                        // One element more than the text is allocated for the terminator. "ab"
                        // takes three elements; the copy below fills two of them and leaves the
                        // third as TaskArray delivered it.
                        rgelt[i] = TaskArray<WCHAR>(text.size() + 1);
                        std::copy(text.begin(), text.end(), rgelt[i]);
                    }
                } catch (...) {
                    // If slot 3 fails to allocate, i is still 3 and slots 0 to 2 are freed. The
                    // failed slot was never assigned.
                    for (ULONG k = 0; k < i; ++k) CoTaskMemFree(rgelt[k]);
                    throw;
                }
                if (pceltFetched) *pceltFetched = i;
            });
    }

    HRESULT Skip(ULONG celt) override {
        return CallRemote(
            Remote(), kEnum, "Skip", [&](sdbus::Message& m) { m << static_cast<uint32_t>(celt); },
            NoResults);
    }

    HRESULT Reset() override {
        return CallRemote(Remote(), kEnum, "Reset", NoArguments, NoResults);
    }

    // The clone is a separate remote object with its own reference, bound to the same remote
    // connection as this proxy.
    HRESULT Clone(IEnumString** ppenum) override {
        if (!ppenum) return E_POINTER;
        *ppenum = nullptr;
        return CallRemote(Remote(), kEnum, "Clone", NoArguments, [&](sdbus::Message& r) {
            GetInterfaceRef(r, Remote(), IID_IEnumString, reinterpret_cast<void**>(ppenum));
        });
    }
};

}  // namespace

const InterfaceWire& IOPCBrowseServerAddressSpaceWire() {
    // The signature "(oas)" stands for an object reference in the reply: a structure of an object
    // path and a list of strings.
    static const InterfaceWire wire{
        &IID_IOPCBrowseServerAddressSpace,
        kBrowse,
        {
            {"QueryOrganization", "", "iu", QueryOrganizationStub},
            {"ChangeBrowsePosition", "us", "i", ChangeBrowsePositionStub},
            {"BrowseOPCItemIDs", "usqu", "i(oas)", BrowseOPCItemIDsStub},
            {"GetItemID", "s", "is", GetItemIDStub},
            {"BrowseAccessPaths", "s", "i(oas)", BrowseAccessPathsStub},
        },
        [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
            return std::make_unique<BrowseProxy>(owner);
        }};
    return wire;
}

const InterfaceWire& IEnumStringWire() {
    // Next is the one row whose reply has the same form for success and failure, since its stub
    // writes the list in both cases.
    static const InterfaceWire wire{&IID_IEnumString,
                                    kEnum,
                                    {
                                        {"Next", "u", "ias", NextStub},
                                        {"Skip", "u", "i", SkipStub},
                                        {"Reset", "", "i", ResetStub},
                                        {"Clone", "", "i(oas)", CloneStub},
                                    },
                                    [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
                                        return std::make_unique<EnumProxy>(owner);
                                    }};
    return wire;
}

}  // namespace dbus
