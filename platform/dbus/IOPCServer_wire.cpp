// IOPCServer across the bus.
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/interface_wires.h"
#include "platform/dbus/object_refs.h"
#include "platform/opc/opcda.h"

namespace dbus {
namespace {

// Lets a caller use an IOPCServer in another process as if it were local. Proxy writes the
// arguments, a stub on the serving side replays the call on the real object, and Proxy turns the
// reply into what COM callers expect. Groups and enumerators come back as object references that
// become interface pointers, while error text and status are rebuilt as task memory owned by the
// caller. Each stub must read and write in the same order as its Proxy method, and results are
// sent only after a successful HRESULT.
constexpr const char* kName = "IOPCServer";

// A static_cast from void* adjusts nothing, so the pointer must have been an IOPCServer* when it
// became void*, not a pointer to another base of the same object.
IOPCServer& Target(void* object) {
    return *static_cast<IOPCServer*>(object);
}

// An optional value: (present, value), as the pointer arguments of AddGroup allow null.
template <class T, class Wire>
void GetOptional(sdbus::Message& message, const char* signature, bool* present, T* value) {
    // Read in the wire type and then converted, as a FLOAT arrives as a double. An absent value
    // still takes up its place in the struct and has to be read.
    Wire wire{};
    message.enterStruct(signature);
    message >> *present >> wire;
    message.exitStruct();
    *value = static_cast<T>(wire);
}

void AddGroupStub(void* object, StubCall& c) {
    std::u16string name = GetText(c.in);
    bool active = false;
    uint32_t rate = 0, clientGroup = 0, lcid = 0;
    // The reads follow the signature sbuu(bi)(bd)us from left to right. The two optional structs
    // come between the client group and the locale, so the reads can't be regrouped by type.
    c.in >> active >> rate >> clientGroup;
    bool hasBias = false, hasDeadband = false;
    LONG bias = 0;
    FLOAT deadband = 0;
    GetOptional<LONG, int32_t>(c.in, "bi", &hasBias, &bias);
    GetOptional<FLOAT, double>(c.in, "bd", &hasDeadband, &deadband);
    c.in >> lcid;
    const IID iid = GetGuid(c.in);
    OPCHANDLE serverGroup = 0;
    DWORD revisedRate = 0;
    ComPtr<IUnknown> group;
    // A bias or deadband marked absent becomes null again, so the object can tell "not given" from
    // a given 0.
    const HRESULT hr =
        Target(object).AddGroup(name.c_str(), active, rate, clientGroup, hasBias ? &bias : nullptr,
                                hasDeadband ? &deadband : nullptr, lcid, &serverGroup, &revisedRate,
                                iid, group.ReleaseAndGetAddressOf());
    PutHResult(c.out, hr);
    // A failed call sends the HRESULT alone; the proxy reads the handle, rate and group only after
    // a success.
    if (FAILED(hr)) return;
    c.out << static_cast<uint32_t>(serverGroup) << static_cast<uint32_t>(revisedRate);
    PutObjectRef(c.out, c.bus, c.peer, group.Get());
}

void GetErrorStringStub(void* object, StubCall& c) {
    int32_t error = 0;
    uint32_t lcid = 0;
    c.in >> error >> lcid;
    // Starts as null so that the free at the end does nothing if the object never sets it.
    LPWSTR text = nullptr;
    const HRESULT hr = Target(object).GetErrorString(error, lcid, &text);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutText(c.out, text);
    CoTaskMemFree(text);
}

void GetGroupByNameStub(void* object, StubCall& c) {
    const std::u16string name = GetText(c.in);
    const IID iid = GetGuid(c.in);
    ComPtr<IUnknown> group;
    const HRESULT hr =
        Target(object).GetGroupByName(name.c_str(), iid, group.ReleaseAndGetAddressOf());
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutObjectRef(c.out, c.bus, c.peer, group.Get());
}

void GetStatusStub(void* object, StubCall& c) {
    OPCSERVERSTATUS* status = nullptr;
    const HRESULT hr = Target(object).GetStatus(&status);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr) && status) {
        // One struct holds the whole status: three times as 64-bit values, the state, group count
        // and bandwidth as 32-bit ones, three 16-bit version numbers and the vendor text.
        // GetStatus in Proxy repeats this signature and must match it.
        c.out.openStruct("tttuuuqqqs");
        PutFileTime(c.out, status->ftStartTime);
        PutFileTime(c.out, status->ftCurrentTime);
        PutFileTime(c.out, status->ftLastUpdateTime);
        c.out << static_cast<uint32_t>(status->dwServerState)
              << static_cast<uint32_t>(status->dwGroupCount)
              << static_cast<uint32_t>(status->dwBandWidth) << status->wMajorVersion
              << status->wMinorVersion << status->wBuildNumber;
        PutText(c.out, status->szVendorInfo);
        c.out.closeStruct();
    }
    // The vendor text is an allocation of its own, reached through status, so it is freed before
    // the structure that points to it.
    if (status) CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
}

void RemoveGroupStub(void* object, StubCall& c) {
    uint32_t group = 0;
    bool force = false;
    c.in >> group >> force;
    PutHResult(c.out, Target(object).RemoveGroup(group, force));
}

void CreateGroupEnumeratorStub(void* object, StubCall& c) {
    uint32_t scope = 0;
    c.in >> scope;
    const IID iid = GetGuid(c.in);
    // Releases its reference when the stub returns, on failure as well, so no path needs a Release
    // of its own.
    ComPtr<IUnknown> enumerator;
    const HRESULT hr = Target(object).CreateGroupEnumerator(static_cast<OPCENUMSCOPE>(scope), iid,
                                                            enumerator.ReleaseAndGetAddressOf());
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutObjectRef(c.out, c.bus, c.peer, enumerator.Get());
}

class Proxy final : public TearOff<IOPCServer> {
  public:
    using TearOff::TearOff;

    HRESULT AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                     OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD dwLCID,
                     OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate, REFIID riid,
                     LPUNKNOWN* ppUnk) override {
        // The bias and deadband are not tested, because null has a meaning for them. These three
        // outputs are required, as the reply handler writes them without looking.
        if (!phServerGroup || !pRevisedUpdateRate || !ppUnk) return E_INVALIDARG;
        *ppUnk = nullptr;
        return CallRemote(
            Remote(), kName, "AddGroup",
            [&](sdbus::Message& m) {
                PutText(m, szName);
                m << (bActive != FALSE) << static_cast<uint32_t>(dwRequestedUpdateRate)
                  << static_cast<uint32_t>(hClientGroup);
                m.openStruct("bi");
                // The zero only fills the place of a missing bias: null goes out as (false, 0), a
                // bias of 60 as (true, 60).
                m << (pTimeBias != nullptr) << static_cast<int32_t>(pTimeBias ? *pTimeBias : 0);
                m.closeStruct();
                m.openStruct("bd");
                m << (pPercentDeadband != nullptr)
                  << static_cast<double>(pPercentDeadband ? *pPercentDeadband : 0.0f);
                m.closeStruct();
                m << static_cast<uint32_t>(dwLCID);
                PutGuid(m, riid);
            },
            [&](sdbus::Message& r) {
                uint32_t group = 0, rate = 0;
                r >> group >> rate;
                *phServerGroup = group;
                *pRevisedUpdateRate = rate;
                // The reference is the last part of the reply, so it is read last. The cast is
                // needed because ppUnk is typed as IUnknown but receives the interface that riid
                // names.
                GetInterfaceRef(r, Remote(), riid, reinterpret_cast<void**>(ppUnk));
            });
    }

    HRESULT GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) override {
        if (!ppString) return E_INVALIDARG;
        *ppString = nullptr;
        return CallRemote(
            Remote(), kName, "GetErrorString",
            [&](sdbus::Message& m) {
                m << static_cast<int32_t>(dwError) << static_cast<uint32_t>(dwLocale);
            },
            [&](sdbus::Message& r) { *ppString = GetTaskText(r); });
    }

    HRESULT GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override {
        if (!ppUnk) return E_INVALIDARG;
        *ppUnk = nullptr;
        return CallRemote(
            Remote(), kName, "GetGroupByName",
            [&](sdbus::Message& m) {
                PutText(m, szName);
                PutGuid(m, riid);
            },
            [&](sdbus::Message& r) {
                GetInterfaceRef(r, Remote(), riid, reinterpret_cast<void**>(ppUnk));
            });
    }

    HRESULT GetStatus(OPCSERVERSTATUS** ppServerStatus) override {
        if (!ppServerStatus) return E_INVALIDARG;
        *ppServerStatus = nullptr;
        return CallRemote(Remote(), kName, "GetStatus", NoArguments, [&](sdbus::Message& r) {
            // Filled as a local and copied out at the end, so a reply that can't be read in full
            // leaves *ppServerStatus null.
            OPCSERVERSTATUS status{};
            uint32_t state = 0, groups = 0, bandwidth = 0;
            r.enterStruct("tttuuuqqqs");
            status.ftStartTime = GetFileTime(r);
            status.ftCurrentTime = GetFileTime(r);
            status.ftLastUpdateTime = GetFileTime(r);
            r >> state >> groups >> bandwidth >> status.wMajorVersion >> status.wMinorVersion >>
                status.wBuildNumber;
            status.dwServerState = static_cast<OPCSERVERSTATE>(state);
            status.dwGroupCount = groups;
            status.dwBandWidth = bandwidth;
            // Allocated before the vendor text is read. If this fails there is no text yet to
            // leak, and if reading the text fails the guard still holds the structure.
            TaskArrayGuard<OPCSERVERSTATUS> out{TaskArray<OPCSERVERSTATUS>(1)};
            status.szVendorInfo = GetTaskText(r);
            r.exitStruct();
            *out.array = status;
            *ppServerStatus = out.Release();
        });
    }

    HRESULT RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) override {
        // Both arguments go by value and the reply is just the HRESULT, so there are no pointers
        // to check or clear.
        return CallRemote(
            Remote(), kName, "RemoveGroup",
            [&](sdbus::Message& m) { m << static_cast<uint32_t>(hServerGroup) << (bForce != 0); },
            NoResults);
    }

    HRESULT CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk) override {
        if (!ppUnk) return E_INVALIDARG;
        *ppUnk = nullptr;
        return CallRemote(
            Remote(), kName, "CreateGroupEnumerator",
            [&](sdbus::Message& m) {
                // The scope travels as its number and the stub casts it straight back, so both
                // sides must number OPCENUMSCOPE alike.
                m << static_cast<uint32_t>(dwScope);
                PutGuid(m, riid);
            },
            [&](sdbus::Message& r) {
                GetInterfaceRef(r, Remote(), riid, reinterpret_cast<void**>(ppUnk));
            });
    }
};

}  // namespace

const InterfaceWire& IOPCServerWire() {
    // A local static is initialised once, even if several threads make the first call together.
    // The last member is a factory that makes a new Proxy for the given RemoteObject on each call.
    static const InterfaceWire wire{
        &IID_IOPCServer,
        kName,
        {
            {"AddGroup", "sbuu(bi)(bd)us", "iuu(oas)", AddGroupStub},
            {"GetErrorString", "iu", "is", GetErrorStringStub},
            {"GetGroupByName", "ss", "i(oas)", GetGroupByNameStub},
            {"GetStatus", "", "i(tttuuuqqqs)", GetStatusStub},
            {"RemoveGroup", "ub", "i", RemoveGroupStub},
            {"CreateGroupEnumerator", "us", "i(oas)", CreateGroupEnumeratorStub},
        },
        [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
            return std::make_unique<Proxy>(owner);
        }};
    return wire;
}

}  // namespace dbus
