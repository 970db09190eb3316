// IOPCSyncIO across the bus.
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/interface_wires.h"
#include "platform/opc/opcda.h"

namespace dbus {
namespace {

// Carries Read and Write calls of IOPCSyncIO over the bus in both directions. On the client, Proxy
// checks the arguments, writes them into the message and turns the reply into arrays that pass to
// the caller. On the server, ReadStub and WriteStub unpack the same message, call the object and
// write the HRESULT first, then the results only if it succeeded. IOPCSyncIOWire ties both halves
// to one set of signatures, so a change to the order or type of a value must be made in the stub,
// the proxy and the table together.
constexpr const char* kName = "IOPCSyncIO";
// One item: client handle (u), timestamp (t), quality (q) and the value as a struct of its own
// (qv). The Read row of the table spells the same type out again, so the two must change together.
constexpr const char* kItemState = "utq(qv)";

IOPCSyncIO& Target(void* object) {
    return *static_cast<IOPCSyncIO*>(object);
}

void ReadStub(void* object, StubCall& c) {
    uint32_t source = 0;
    c.in >> source;
    std::vector<DWORD> handles = GetDwords(c.in);
    const DWORD count = static_cast<DWORD>(handles.size());
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = Target(object).Read(static_cast<OPCDATASOURCE>(source), count,
                                           handles.data(), &states, &errors);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) {
        c.out.openContainer(std::string("(") + kItemState + ")");
        // The array is opened and closed even when states is null, because the reply's signature
        // requires it.
        for (DWORD i = 0; states && i < count; ++i) {
            c.out.openStruct(kItemState);
            c.out << static_cast<uint32_t>(states[i].hClient);
            PutFileTime(c.out, states[i].ftTimeStamp);
            c.out << states[i].wQuality;
            PutVariant(c.out, states[i].vDataValue);
            c.out.closeStruct();
        }
        c.out.closeContainer();
        PutHResults(c.out, errors, count);
    }
    // Runs whatever hr is. Each VARIANT may own memory such as a string, which freeing the array
    // alone would leave behind.
    for (DWORD i = 0; states && i < count; ++i) VariantClear(&states[i].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
}

void WriteStub(void* object, StubCall& c) {
    std::vector<DWORD> handles = GetDwords(c.in);
    Values values;
    GetValues(c.in, &values);
    // Write gets a single count for both arrays, so three handles with two values would make it
    // read past the end of the values. The call is refused before it reaches the object.
    if (values.items.size() != handles.size()) ThrowInvalidArgs("lists of different lengths");
    const DWORD count = static_cast<DWORD>(handles.size());
    HRESULT* errors = nullptr;
    const HRESULT hr = Target(object).Write(count, handles.data(), values.items.data(), &errors);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutHResults(c.out, errors, count);
    CoTaskMemFree(errors);
}

// Fills the caller's two arrays from a Read reply. Ownership of the states passes to the caller
// only at the end, after the item count and the error list have been read.
void GetItemStates(sdbus::Message& r, DWORD count, OPCITEMSTATE** ppItemValues,
                   HRESULT** ppErrors) {
    TaskArrayGuard<OPCITEMSTATE> states{TaskArray<OPCITEMSTATE>(count)};
    DWORD i = 0;
    try {
        r.enterContainer(std::string("(") + kItemState + ")");
        for (; !AtContainerEnd(r); ++i) {
            // Tested before the element is touched: with a count of 2, a third struct in the reply
            // throws here instead of being written past the array.
            if (i == count) ThrowInvalidArgs("a reply with the wrong number of items");
            OPCITEMSTATE& state = states.array[i];
            uint32_t client = 0;
            r.enterStruct(kItemState);
            r >> client;
            state.hClient = client;
            state.ftTimeStamp = GetFileTime(r);
            r >> state.wQuality;
            GetVariant(r, &state.vDataValue);
            r.exitStruct();
        }
        r.exitContainer();
        if (i != count) ThrowInvalidArgs("a reply with the wrong number of items");
        *ppErrors = GetTaskHResults(r, count);
    } catch (...) {
        // Clears the items read completely, 0 to i - 1. If reading the errors fails, i equals
        // count and so all are cleared.
        for (DWORD k = 0; k < i; ++k) VariantClear(&states.array[k].vDataValue);
        throw;
    }
    *ppItemValues = states.Release();
}

class Proxy final : public TearOff<IOPCSyncIO> {
  public:
    using TearOff::TearOff;

    HRESULT Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                 OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) override {
        // A null handle array is accepted only with a count of zero.
        if (!ppItemValues || !ppErrors || (dwCount && !phServer)) return E_INVALIDARG;
        *ppItemValues = nullptr;
        *ppErrors = nullptr;
        return CallRemote(
            Remote(), kName, "Read",
            [&](sdbus::Message& m) {
                m << static_cast<uint32_t>(dwSource);
                PutDwords(m, phServer, dwCount);
            },
            [&](sdbus::Message& r) { GetItemStates(r, dwCount, ppItemValues, ppErrors); });
    }

    HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                  HRESULT** ppErrors) override {
        if (!ppErrors || (dwCount && (!phServer || !pItemValues))) return E_INVALIDARG;
        *ppErrors = nullptr;
        return CallRemote(
            Remote(), kName, "Write",
            [&](sdbus::Message& m) {
                // Handles go before values, the order in which WriteStub reads them.
                PutDwords(m, phServer, dwCount);
                PutValues(m, dwCount, pItemValues);
            },
            [&](sdbus::Message& r) { *ppErrors = GetTaskHResults(r, dwCount); });
    }
};

}  // namespace

const InterfaceWire& IOPCSyncIOWire() {
    // Built on the first call and kept until the process ends, which matters because ObjectTable's
    // handlers hold references to its methods.
    static const InterfaceWire wire{&IID_IOPCSyncIO,
                                    kName,
                                    {
                                        {"Read", "uau", "ia(utq(qv))ai", ReadStub},
                                        {"Write", "aua(qv)", "iai", WriteStub},
                                    },
                                    [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
                                        return std::make_unique<Proxy>(owner);
                                    }};
    return wire;
}

}  // namespace dbus
