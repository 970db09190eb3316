// IOPCItemMgt across the bus.
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/interface_wires.h"
#include "platform/dbus/object_refs.h"
#include "platform/opc/opcda.h"

namespace dbus {
namespace {

// Takes lists of items across the bus and brings back a result or an error for each, matched by
// position. In Proxy, ItemCall sends item definitions and ErrorsCall sends server handles;
// CreateEnumerator calls CallRemote itself. On the serving side the stubs rebuild the arrays, take
// the count from the length of the list received and call the object. PutItemResults and PutErrors
// then write its answer and free the memory it returned. Both sides must keep to the same field
// order, which the signatures spell out.
constexpr const char* kName = "IOPCItemMgt";
// In order: access path, item ID, active flag, client handle, blob and requested type. The blob
// size has no field of its own, as it is the length of the byte array.
constexpr const char* kItemDef = "ssbuayq";
constexpr const char* kItemResult = "uquay";

IOPCItemMgt& Target(void* object) {
    return *static_cast<IOPCItemMgt*>(object);
}

// The item definitions of a call, with the storage their pointers refer to.
struct ItemDefs {
    // Two entries for each item: item 1 has its access path in texts[2] and its item ID in
    // texts[3].
    std::vector<std::u16string> texts;
    // One entry for each item, even when its blob is empty, so that one index serves both lists.
    std::vector<std::vector<uint8_t>> blobs;
    // The pointers in these lead into texts and blobs, so neither list may grow once this is
    // filled, and the whole struct has to outlive the call on the object.
    std::vector<OPCITEMDEF> defs;
};

void GetItemDefs(sdbus::Message& m, ItemDefs* items) {
    if (!m.enterContainer(std::string("(") + kItemDef + ")")) ThrowInvalidArgs("no item list");
    // Definitions wait here without their pointers. When texts grows its strings move, and a short
    // string may keep its characters inside itself, so a pointer taken during the loop could be
    // left dangling. The second loop sets them once both lists are complete.
    std::vector<std::pair<OPCITEMDEF, size_t>> read;  // def, index of its texts and blob
    while (!AtContainerEnd(m)) {
        m.enterStruct(kItemDef);
        OPCITEMDEF def{};
        items->texts.push_back(GetText(m));
        items->texts.push_back(GetText(m));
        bool active = false;
        uint32_t client = 0;
        uint16_t type = 0;
        std::vector<uint8_t> blob;
        m >> active >> client >> blob >> type;
        m.exitStruct();
        def.bActive = active;
        def.hClient = client;
        def.vtRequestedDataType = type;
        def.dwBlobSize = static_cast<DWORD>(blob.size());
        items->blobs.push_back(std::move(blob));
        read.emplace_back(def, items->blobs.size() - 1);
    }
    m.exitContainer();
    for (auto& [def, index] : read) {
        def.szAccessPath = items->texts[2 * index].data();
        def.szItemID = items->texts[2 * index + 1].data();
        // An empty blob is passed as null with size 0, rather than whatever data() gives for an
        // empty vector.
        def.pBlob = def.dwBlobSize ? items->blobs[index].data() : nullptr;
        items->defs.push_back(def);
    }
}

void PutItemDefs(sdbus::Message& m, DWORD count, const OPCITEMDEF* defs) {
    // Opened even for a count of 0, so that the reader finds an empty list and not a missing one.
    m.openContainer(std::string("(") + kItemDef + ")");
    for (DWORD i = 0; i < count; ++i) {
        const OPCITEMDEF& def = defs[i];
        m.openStruct(kItemDef);
        PutText(m, def.szAccessPath);
        PutText(m, def.szItemID);
        // With a null pBlob the range runs from null to null, so an empty blob is sent whatever
        // dwBlobSize says.
        m << (def.bActive != FALSE) << static_cast<uint32_t>(def.hClient)
          << std::vector<uint8_t>(def.pBlob, def.pBlob + (def.pBlob ? def.dwBlobSize : 0))
          << static_cast<uint16_t>(def.vtRequestedDataType);
        m.closeStruct();
    }
    m.closeContainer();
}

// Puts the results and errors the object returned and frees them.
void PutItemResults(sdbus::Message& m, HRESULT hr, DWORD count, OPCITEMRESULT* results,
                    HRESULT* errors) {
    PutHResult(m, hr);
    // S_FALSE counts as a success here, so an object that returns it for partly failed lists still
    // has its results and per-item errors sent.
    if (SUCCEEDED(hr)) {
        m.openContainer(std::string("(") + kItemResult + ")");
        for (DWORD i = 0; results && i < count; ++i) {
            const OPCITEMRESULT& r = results[i];
            m.openStruct(kItemResult);
            m << static_cast<uint32_t>(r.hServer) << static_cast<uint16_t>(r.vtCanonicalDataType)
              << static_cast<uint32_t>(r.dwAccessRights)
              << std::vector<uint8_t>(r.pBlob, r.pBlob + (r.pBlob ? r.dwBlobSize : 0));
            m.closeStruct();
        }
        m.closeContainer();
        PutHResults(m, errors, count);
    }
    // Freed whether the call succeeded or failed. The blobs go first, because the pointers to them
    // are in the array that is freed next.
    for (DWORD i = 0; results && i < count; ++i) CoTaskMemFree(results[i].pBlob);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
}

void GetItemResults(sdbus::Message& r, DWORD count, OPCITEMRESULT** ppResults, HRESULT** ppErrors) {
    TaskArrayGuard<OPCITEMRESULT> results{TaskArray<OPCITEMRESULT>(count)};
    r.enterContainer(std::string("(") + kItemResult + ")");
    DWORD i = 0;
    // Captures i by reference, and i goes up only when an item is complete, so exactly the
    // finished items are covered. With a count of 3 and a reply of two items, the check after the
    // loop throws with i at 2, and blobs 0 and 1 are freed.
    auto freeBlobs = [&] {
        for (DWORD k = 0; k < i; ++k) CoTaskMemFree(results.array[k].pBlob);
    };
    try {
        for (; !AtContainerEnd(r); ++i) {
            // Tested before the entry is written: the array has count elements, and a longer reply
            // would run past its end.
            if (i == count) ThrowInvalidArgs("a reply with the wrong number of items");
            r.enterStruct(kItemResult);
            uint32_t server = 0, rights = 0;
            uint16_t type = 0;
            std::vector<uint8_t> blob;
            r >> server >> type >> rights >> blob;
            r.exitStruct();
            OPCITEMRESULT& out = results.array[i];
            out.hServer = server;
            out.vtCanonicalDataType = type;
            out.dwAccessRights = rights;
            if (!blob.empty()) {
                out.pBlob = TaskArray<BYTE>(blob.size());
                std::copy(blob.begin(), blob.end(), out.pBlob);
                out.dwBlobSize = static_cast<DWORD>(blob.size());
            }
        }
        r.exitContainer();
        // A short reply is refused as well, because the caller will go through count entries. The
        // errors are read inside the try so that a failure there still frees the blobs, and
        // *ppResults is set only when nothing is left to read.
        if (i != count) ThrowInvalidArgs("a reply with the wrong number of items");
        *ppErrors = GetTaskHResults(r, count);
    } catch (...) {
        freeBlobs();
        throw;
    }
    *ppResults = results.Release();
}

// Taking the method as a template argument turns a member with this signature into a plain
// function that fits the table. ValidateItems has one more argument, hence its own stub.
template <HRESULT (IOPCItemMgt::*Method)(DWORD, OPCITEMDEF*, OPCITEMRESULT**, HRESULT**)>
void AddItemsStub(void* object, StubCall& c) {
    ItemDefs items;
    GetItemDefs(c.in, &items);
    const DWORD count = static_cast<DWORD>(items.defs.size());
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = (Target(object).*Method)(count, items.defs.data(), &results, &errors);
    PutItemResults(c.out, hr, count, results, errors);
}

void ValidateItemsStub(void* object, StubCall& c) {
    ItemDefs items;
    GetItemDefs(c.in, &items);
    bool blobUpdate = false;
    // The flag comes after the list in the message, so it can be read only once GetItemDefs has
    // used up the list.
    c.in >> blobUpdate;
    const DWORD count = static_cast<DWORD>(items.defs.size());
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr =
        Target(object).ValidateItems(count, items.defs.data(), blobUpdate, &results, &errors);
    PutItemResults(c.out, hr, count, results, errors);
}

// The reply of a per-item call that returns only errors.
void PutErrors(sdbus::Message& m, HRESULT hr, DWORD count, HRESULT* errors) {
    PutHResult(m, hr);
    // The reply carries the errors only on success, but the object's array is freed either way.
    if (SUCCEEDED(hr)) PutHResults(m, errors, count);
    CoTaskMemFree(errors);
}

void RemoveItemsStub(void* object, StubCall& c) {
    std::vector<DWORD> handles = GetDwords(c.in);
    HRESULT* errors = nullptr;
    const DWORD count = static_cast<DWORD>(handles.size());
    const HRESULT hr = Target(object).RemoveItems(count, handles.data(), &errors);
    PutErrors(c.out, hr, count, errors);
}

void SetActiveStateStub(void* object, StubCall& c) {
    std::vector<DWORD> handles = GetDwords(c.in);
    bool active = false;
    c.in >> active;
    HRESULT* errors = nullptr;
    const DWORD count = static_cast<DWORD>(handles.size());
    const HRESULT hr = Target(object).SetActiveState(count, handles.data(), active, &errors);
    PutErrors(c.out, hr, count, errors);
}

void SetClientHandlesStub(void* object, StubCall& c) {
    std::vector<DWORD> handles = GetDwords(c.in);
    std::vector<DWORD> clients = GetDwords(c.in);
    // The object gets a single count for both arrays. With 3 handles and 2 client handles it would
    // read past the end of the second, so unequal lists are refused before the call.
    if (clients.size() != handles.size()) ThrowInvalidArgs("handle lists of different lengths");
    HRESULT* errors = nullptr;
    const DWORD count = static_cast<DWORD>(handles.size());
    const HRESULT hr =
        Target(object).SetClientHandles(count, handles.data(), clients.data(), &errors);
    PutErrors(c.out, hr, count, errors);
}

void SetDatatypesStub(void* object, StubCall& c) {
    std::vector<DWORD> handles = GetDwords(c.in);
    // Passed on without conversion, which relies on VARTYPE being the same type as uint16_t.
    std::vector<uint16_t> types;
    c.in >> types;
    if (types.size() != handles.size()) ThrowInvalidArgs("lists of different lengths");
    HRESULT* errors = nullptr;
    const DWORD count = static_cast<DWORD>(handles.size());
    const HRESULT hr = Target(object).SetDatatypes(count, handles.data(), types.data(), &errors);
    PutErrors(c.out, hr, count, errors);
}

void CreateEnumeratorStub(void* object, StubCall& c) {
    const IID iid = GetGuid(c.in);
    // Holds the reference the object hands out until the stub returns, so the enumerator is alive
    // while PutObjectRef writes it for this peer.
    ComPtr<IUnknown> enumerator;
    const HRESULT hr = Target(object).CreateEnumerator(iid, enumerator.ReleaseAndGetAddressOf());
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutObjectRef(c.out, c.bus, c.peer, enumerator.Get());
}

class Proxy final : public TearOff<IOPCItemMgt> {
  public:
    using TearOff::TearOff;

    HRESULT AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                     HRESULT** ppErrors) override {
        return ItemCall("AddItems", dwCount, pItemArray, nullptr, ppAddResults, ppErrors);
    }

    HRESULT ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                          OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) override {
        // Gives ItemCall something to point at; a null pointer there means that the method has no
        // flag.
        const bool blobUpdate = bBlobUpdate != FALSE;
        return ItemCall("ValidateItems", dwCount, pItemArray, &blobUpdate, ppValidationResults,
                        ppErrors);
    }

    HRESULT RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override {
        return ErrorsCall("RemoveItems", dwCount, phServer, ppErrors, NoArguments);
    }

    HRESULT SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                           HRESULT** ppErrors) override {
        return ErrorsCall("SetActiveState", dwCount, phServer, ppErrors,
                          [&](sdbus::Message& m) { m << (bActive != FALSE); });
    }

    HRESULT SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                             HRESULT** ppErrors) override {
        // Checked here because ErrorsCall sees only the server handles. A null array is accepted
        // when the count is 0.
        if (dwCount && !phClient) return E_INVALIDARG;
        return ErrorsCall("SetClientHandles", dwCount, phServer, ppErrors,
                          [&](sdbus::Message& m) { PutDwords(m, phClient, dwCount); });
    }

    HRESULT SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                         HRESULT** ppErrors) override {
        if (dwCount && !pRequestedDatatypes) return E_INVALIDARG;
        return ErrorsCall("SetDatatypes", dwCount, phServer, ppErrors, [&](sdbus::Message& m) {
            m << std::vector<uint16_t>(pRequestedDatatypes, pRequestedDatatypes + dwCount);
        });
    }

    HRESULT CreateEnumerator(REFIID riid, LPUNKNOWN* ppUnk) override {
        if (!ppUnk) return E_INVALIDARG;
        *ppUnk = nullptr;
        return CallRemote(
            Remote(), kName, "CreateEnumerator", [&](sdbus::Message& m) { PutGuid(m, riid); },
            [&](sdbus::Message& r) {
                GetInterfaceRef(r, Remote(), riid, reinterpret_cast<void**>(ppUnk));
            });
    }

  private:
    HRESULT ItemCall(const char* method, DWORD count, OPCITEMDEF* items, const bool* blobUpdate,
                     OPCITEMRESULT** ppResults, HRESULT** ppErrors) {
        // A null item array is accepted only with a count of 0. Past this test both outputs are
        // cleared, so a failed call leaves no stale pointer for the caller to free.
        if (!ppResults || !ppErrors || (count && !items)) return E_INVALIDARG;
        *ppResults = nullptr;
        *ppErrors = nullptr;
        return CallRemote(
            Remote(), kName, method,
            [&](sdbus::Message& m) {
                PutItemDefs(m, count, items);
                // AddItems passes null and writes nothing here, in line with its signature, which
                // lacks the final b.
                if (blobUpdate) m << *blobUpdate;
            },
            [&](sdbus::Message& r) { GetItemResults(r, count, ppResults, ppErrors); });
    }

    // Shared by the calls that return just one error per handle. The more argument writes whatever
    // else the method sends, after the handles, which is where its stub reads it.
    template <class More>
    HRESULT ErrorsCall(const char* method, DWORD count, OPCHANDLE* handles, HRESULT** ppErrors,
                       More more) {
        if (!ppErrors || (count && !handles)) return E_INVALIDARG;
        *ppErrors = nullptr;
        return CallRemote(
            Remote(), kName, method,
            [&](sdbus::Message& m) {
                PutDwords(m, handles, count);
                more(m);
            },
            [&](sdbus::Message& r) { *ppErrors = GetTaskHResults(r, count); });
    }
};

}  // namespace

const InterfaceWire& IOPCItemMgtWire() {
    // The item signatures are written out here and also held in kItemDef and kItemResult, so both
    // places have to change together.
    static const InterfaceWire wire{
        &IID_IOPCItemMgt,
        kName,
        {
            {"AddItems", "a(ssbuayq)", "ia(uquay)ai", AddItemsStub<&IOPCItemMgt::AddItems>},
            {"ValidateItems", "a(ssbuayq)b", "ia(uquay)ai", ValidateItemsStub},
            {"RemoveItems", "au", "iai", RemoveItemsStub},
            {"SetActiveState", "aub", "iai", SetActiveStateStub},
            {"SetClientHandles", "auau", "iai", SetClientHandlesStub},
            {"SetDatatypes", "auaq", "iai", SetDatatypesStub},
            {"CreateEnumerator", "s", "i(oas)", CreateEnumeratorStub},
        },
        [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
            return std::make_unique<Proxy>(owner);
        }};
    return wire;
}

}  // namespace dbus
