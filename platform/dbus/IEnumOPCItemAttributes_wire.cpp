// IEnumOPCItemAttributes across the bus.
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/interface_wires.h"
#include "platform/dbus/object_refs.h"
#include "platform/opc/opcda.h"

namespace dbus {
namespace {

constexpr const char* kName = "IEnumOPCItemAttributes";
// One item in wire order: access path, item ID, active flag, client handle, server handle, access
// rights, blob, requested type, canonical type, EU type and EU info. NextStub, GetAttributes and
// the "Next" row of the method table all depend on this order, and that row spells the string out
// again, so a change must be made in all of them.
constexpr const char* kAttributes = "ssbuuuayqqu(qv)";
// Next never asks the object for more than this many items in one call.
constexpr ULONG kMaxItemsPerCall = 65536;

IEnumOPCItemAttributes& Target(void* object) {
    return *static_cast<IEnumOPCItemAttributes*>(object);
}

// Frees the array and what its first count items own. A null array is accepted, and null members
// are harmless to CoTaskMemFree.
void FreeAttributes(OPCITEMATTRIBUTES* items, ULONG count) {
    for (ULONG i = 0; items && i < count; ++i) {
        CoTaskMemFree(items[i].szAccessPath);
        CoTaskMemFree(items[i].szItemID);
        CoTaskMemFree(items[i].pBlob);
        VariantClear(&items[i].vEUInfo);
    }
    CoTaskMemFree(items);
}

void NextStub(void* object, StubCall& c) {
    uint32_t wanted = 0;
    c.in >> wanted;
    // Bounds the size of one reply: a request for 100000 items reaches the object as 65536.
    if (wanted > kMaxItemsPerCall) wanted = kMaxItemsPerCall;
    OPCITEMATTRIBUTES* items = nullptr;
    ULONG fetched = 0;
    const HRESULT hr = Target(object).Next(wanted, &items, &fetched);
    // A count above the request cannot be trusted as an index into the array, so such a result is
    // sent as no items.
    if (fetched > wanted) fetched = 0;
    PutHResult(c.out, hr);
    // The array is written even when the call failed, then with no elements, so the reply has the
    // same shape in every case.
    c.out.openContainer(std::string("(") + kAttributes + ")");
    // S_FALSE also passes SUCCEEDED, so the short last batch of an enumeration is still sent.
    for (ULONG i = 0; SUCCEEDED(hr) && items && i < fetched; ++i) {
        const OPCITEMATTRIBUTES& a = items[i];
        c.out.openStruct(kAttributes);
        PutText(c.out, a.szAccessPath);
        PutText(c.out, a.szItemID);
        // The comparison turns BOOL, an integer type, into the bool that "b" needs. For a null
        // pBlob both iterators are null and the blob goes out empty, whatever dwBlobSize says.
        c.out << (a.bActive != FALSE) << static_cast<uint32_t>(a.hClient)
              << static_cast<uint32_t>(a.hServer) << static_cast<uint32_t>(a.dwAccessRights)
              << std::vector<uint8_t>(a.pBlob, a.pBlob + (a.pBlob ? a.dwBlobSize : 0))
              << static_cast<uint16_t>(a.vtRequestedDataType)
              << static_cast<uint16_t>(a.vtCanonicalDataType) << static_cast<uint32_t>(a.dwEUType);
        PutVariant(c.out, a.vEUInfo);
        c.out.closeStruct();
    }
    c.out.closeContainer();
    // The stub is the caller of Next, so the returned memory is its to free, once the message
    // holds its own copy.
    FreeAttributes(items, fetched);
}

void SkipStub(void* object, StubCall& c) {
    uint32_t count = 0;
    c.in >> count;
    PutHResult(c.out, Target(object).Skip(count));
}

void ResetStub(void* object, StubCall& c) {
    PutHResult(c.out, Target(object).Reset());
}

void CloneStub(void* object, StubCall& c) {
    ComPtr<IEnumOPCItemAttributes> clone;
    const HRESULT hr = Target(object).Clone(clone.ReleaseAndGetAddressOf());
    PutHResult(c.out, hr);
    // The clone is exported to the calling peer as an object of its own, with its own position in
    // the enumeration.
    if (SUCCEEDED(hr)) PutObjectRef(c.out, c.bus, c.peer, clone.Get());
}

// Collects the items in a vector and hands them to the caller only when the whole array has been
// read. An exception before that frees everything read so far and leaves the caller's outputs as
// they were.
void GetAttributes(sdbus::Message& r, ULONG celt, OPCITEMATTRIBUTES** ppItemArray,
                   ULONG* pceltFetched) {
    std::vector<OPCITEMATTRIBUTES> read;
    auto freeRead = [&] {
        for (OPCITEMATTRIBUTES& a : read) {
            CoTaskMemFree(a.szAccessPath);
            CoTaskMemFree(a.szItemID);
            CoTaskMemFree(a.pBlob);
            VariantClear(&a.vEUInfo);
        }
    };
    try {
        r.enterContainer(std::string("(") + kAttributes + ")");
        while (!AtContainerEnd(r)) {
            // Checked before the next item is read, so the caller never gets more than celt items;
            // with celt 0 a single item is already too many.
            if (read.size() == celt) ThrowInvalidArgs("more items than asked for");
            OPCITEMATTRIBUTES a{};
            VariantInit(&a.vEUInfo);
            // The zeroed item joins the vector before it is filled, so freeRead also finds the
            // strings of an item that fails halfway. The reference taken next holds only until the
            // following push_back and is renewed on each pass.
            read.push_back(a);
            OPCITEMATTRIBUTES& out = read.back();
            r.enterStruct(kAttributes);
            out.szAccessPath = GetTaskText(r);
            out.szItemID = GetTaskText(r);
            bool active = false;
            uint32_t client = 0, server = 0, rights = 0, euType = 0;
            uint16_t requested = 0, canonical = 0;
            std::vector<uint8_t> blob;
            r >> active >> client >> server >> rights >> blob >> requested >> canonical >> euType;
            // An empty blob leaves pBlob null and dwBlobSize 0 from the zeroed item.
            if (!blob.empty()) {
                out.pBlob = TaskArray<BYTE>(blob.size());
                std::copy(blob.begin(), blob.end(), out.pBlob);
                out.dwBlobSize = static_cast<DWORD>(blob.size());
            }
            GetVariant(r, &out.vEUInfo);
            r.exitStruct();
            out.bActive = active;
            out.hClient = client;
            out.hServer = server;
            out.dwAccessRights = rights;
            out.vtRequestedDataType = requested;
            out.vtCanonicalDataType = canonical;
            out.dwEUType = static_cast<OPCEUTYPE>(euType);
        }
        r.exitContainer();
        OPCITEMATTRIBUTES* items = TaskArray<OPCITEMATTRIBUTES>(read.size());
        // Copies the structs with their pointers, which passes the strings, blobs and variants to
        // the new array. The vector's destructor frees none of them, so each keeps a single owner.
        std::copy(read.begin(), read.end(), items);
        *ppItemArray = items;
        *pceltFetched = static_cast<ULONG>(read.size());
    } catch (...) {
        freeRead();
        throw;
    }
}

class Proxy final : public TearOff<IEnumOPCItemAttributes> {
  public:
    using TearOff::TearOff;

    HRESULT Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) override {
        // Null outputs give E_INVALIDARG here and in Clone; Skip and Reset have none to check.
        if (!ppItemArray || !pceltFetched) return E_INVALIDARG;
        *ppItemArray = nullptr;
        *pceltFetched = 0;
        return CallRemote(
            Remote(), kName, "Next", [&](sdbus::Message& m) { m << static_cast<uint32_t>(celt); },
            [&](sdbus::Message& r) { GetAttributes(r, celt, ppItemArray, pceltFetched); });
    }

    HRESULT Skip(ULONG celt) override {
        return CallRemote(
            Remote(), kName, "Skip", [&](sdbus::Message& m) { m << static_cast<uint32_t>(celt); },
            NoResults);
    }

    HRESULT Reset() override {
        return CallRemote(Remote(), kName, "Reset", NoArguments, NoResults);
    }

    HRESULT Clone(IEnumOPCItemAttributes** ppEnumItemAttributes) override {
        if (!ppEnumItemAttributes) return E_INVALIDARG;
        *ppEnumItemAttributes = nullptr;
        return CallRemote(Remote(), kName, "Clone", NoArguments, [&](sdbus::Message& r) {
            GetInterfaceRef(r, Remote(), IID_IEnumOPCItemAttributes,
                            reinterpret_cast<void**>(ppEnumItemAttributes));
        });
    }
};

}  // namespace

const InterfaceWire& IEnumOPCItemAttributesWire() {
    // The proxy's calls must agree with these rows in name, argument order and reply order.
    static const InterfaceWire wire{&IID_IEnumOPCItemAttributes,
                                    kName,
                                    {
                                        {"Next", "u", "ia(ssbuuuayqqu(qv))", NextStub},
                                        {"Skip", "u", "i", SkipStub},
                                        {"Reset", "", "i", ResetStub},
                                        {"Clone", "", "i(oas)", CloneStub},
                                    },
                                    [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
                                        return std::make_unique<Proxy>(owner);
                                    }};
    return wire;
}

}  // namespace dbus
