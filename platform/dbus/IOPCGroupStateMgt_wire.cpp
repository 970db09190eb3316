// IOPCGroupStateMgt across the bus.
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/interface_wires.h"
#include "platform/dbus/object_refs.h"
#include "platform/opc/opcda.h"

namespace dbus {
namespace {

// Carries group state calls between processes. On the calling side Proxy packs the arguments into
// a message and unpacks the reply; on the serving side a stub unpacks them, calls the real object
// and packs its answer. The two halves agree only through the order of their reads and writes and
// the signatures in the table at the end, so a change to one needs the same change in the others.
// A reply starts with the HRESULT, and results follow only if that is a success.
constexpr const char* kName = "IOPCGroupStateMgt";

IOPCGroupStateMgt& Target(void* object) {
    return *static_cast<IOPCGroupStateMgt*>(object);
}

void GetStateStub(void* object, StubCall& c) {
    DWORD rate = 0, lcid = 0;
    BOOL active = FALSE;
    LPWSTR name = nullptr;
    LONG bias = 0;
    FLOAT deadband = 0;
    OPCHANDLE client = 0, server = 0;
    const HRESULT hr =
        Target(object).GetState(&rate, &active, &name, &bias, &deadband, &lcid, &client, &server);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) {
        c.out << static_cast<uint32_t>(rate) << (active != FALSE);
        PutText(c.out, name);
        // D-Bus has no single-precision type, so the deadband travels as a double; widening a
        // FLOAT loses nothing.
        c.out << static_cast<int32_t>(bias) << static_cast<double>(deadband)
              << static_cast<uint32_t>(lcid) << static_cast<uint32_t>(client)
              << static_cast<uint32_t>(server);
    }
    // The name is the stub's to free once its text is in the message. This needs no condition,
    // because CoTaskMemFree accepts the null left when the object set no name.
    CoTaskMemFree(name);
}

// An optional in-value: (present, value), as SetState takes null for "leave as it is".
template <class Wire>
bool GetOptional(sdbus::Message& m, const char* signature, Wire* value) {
    bool present = false;
    m.enterStruct(signature);
    // The value is read even when it is absent, since the sender writes one either way and the
    // struct must be used up before it is left.
    m >> present >> *value;
    m.exitStruct();
    return present;
}

// Writes null as (false, 0) and anything else as (true, value): a pTimeBias pointing at -60 goes
// out as (true, -60).
template <class Wire, class T>
void PutOptional(sdbus::Message& m, const char* signature, const T* value) {
    m.openStruct(signature);
    m << (value != nullptr) << static_cast<Wire>(value ? *value : T{});
    m.closeStruct();
}

void SetStateStub(void* object, StubCall& c) {
    uint32_t rate = 0, lcid = 0, client = 0;
    bool active = false;
    int32_t bias = 0;
    double deadband = 0;
    const bool hasRate = GetOptional(c.in, "bu", &rate);
    const bool hasActive = GetOptional(c.in, "bb", &active);
    const bool hasBias = GetOptional(c.in, "bi", &bias);
    const bool hasDeadband = GetOptional(c.in, "bd", &deadband);
    const bool hasLcid = GetOptional(c.in, "bu", &lcid);
    const bool hasClient = GetOptional(c.in, "bu", &client);
    // SetState takes pointers, so the wire values are first copied into variables of the exact COM
    // types.
    DWORD requested = rate, revised = 0, locale = lcid;
    BOOL activeFlag = active;
    LONG timeBias = bias;
    FLOAT percent = static_cast<FLOAT>(deadband);
    OPCHANDLE clientGroup = client;
    // An absent value becomes a null pointer again, which keeps "unchanged" apart from zero. The
    // revised rate is always requested here; the proxy drops it if its caller passed null.
    const HRESULT hr = Target(object).SetState(
        hasRate ? &requested : nullptr, &revised, hasActive ? &activeFlag : nullptr,
        hasBias ? &timeBias : nullptr, hasDeadband ? &percent : nullptr,
        hasLcid ? &locale : nullptr, hasClient ? &clientGroup : nullptr);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) c.out << static_cast<uint32_t>(revised);
}

void SetNameStub(void* object, StubCall& c) {
    const std::u16string name = GetText(c.in);
    PutHResult(c.out, Target(object).SetName(name.c_str()));
}

void CloneGroupStub(void* object, StubCall& c) {
    const std::u16string name = GetText(c.in);
    const IID iid = GetGuid(c.in);
    ComPtr<IUnknown> group;
    const HRESULT hr = Target(object).CloneGroup(name.c_str(), iid, group.ReleaseAndGetAddressOf());
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutObjectRef(c.out, c.bus, c.peer, group.Get());
}

class Proxy final : public TearOff<IOPCGroupStateMgt> {
  public:
    using TearOff::TearOff;

    HRESULT GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                     FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                     OPCHANDLE* phServerGroup) override {
        if (!pUpdateRate || !pActive || !ppName || !pTimeBias || !pPercentDeadband || !pLCID ||
            !phClientGroup || !phServerGroup) {
            return E_INVALIDARG;
        }
        *ppName = nullptr;
        return CallRemote(Remote(), kName, "GetState", NoArguments, [&](sdbus::Message& r) {
            uint32_t rate = 0, lcid = 0, client = 0, server = 0;
            bool active = false;
            int32_t bias = 0;
            double deadband = 0;
            r >> rate >> active;
            std::u16string name = GetText(r);
            r >> bias >> deadband >> lcid >> client >> server;
            // Allocated after the last read and before the other outputs are assigned, so an
            // exception up to here leaves the caller a null name and nothing to free. The extra
            // element is for the terminator, which the copy doesn't write.
            LPWSTR text = TaskArray<WCHAR>(name.size() + 1);
            std::copy(name.begin(), name.end(), text);
            *pUpdateRate = rate;
            *pActive = active;
            *ppName = text;
            *pTimeBias = bias;
            *pPercentDeadband = static_cast<FLOAT>(deadband);
            *pLCID = lcid;
            *phClientGroup = client;
            *phServerGroup = server;
        });
    }

    HRESULT SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                     LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
                     OPCHANDLE* phClientGroup) override {
        return CallRemote(
            Remote(), kName, "SetState",
            [&](sdbus::Message& m) {
                PutOptional<uint32_t>(m, "bu", pRequestedUpdateRate);
                // BOOL is an integer type, so it is compared with FALSE: 0 gives (true, false), 1
                // or -1 gives (true, true) and null gives (false, false).
                m.openStruct("bb");
                m << (pActive != nullptr) << (pActive && *pActive != FALSE);
                m.closeStruct();
                PutOptional<int32_t>(m, "bi", pTimeBias);
                PutOptional<double>(m, "bd", pPercentDeadband);
                PutOptional<uint32_t>(m, "bu", pLCID);
                PutOptional<uint32_t>(m, "bu", phClientGroup);
            },
            [&](sdbus::Message& r) {
                uint32_t revised = 0;
                r >> revised;
                if (pRevisedUpdateRate) *pRevisedUpdateRate = revised;
            });
    }

    HRESULT SetName(LPCWSTR szName) override {
        return CallRemote(
            Remote(), kName, "SetName", [&](sdbus::Message& m) { PutText(m, szName); }, NoResults);
    }

    HRESULT CloneGroup(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override {
        if (!ppUnk) return E_INVALIDARG;
        *ppUnk = nullptr;
        return CallRemote(
            Remote(), kName, "CloneGroup",
            [&](sdbus::Message& m) {
                PutText(m, szName);
                PutGuid(m, riid);
            },
            [&](sdbus::Message& r) {
                GetInterfaceRef(r, Remote(), riid, reinterpret_cast<void**>(ppUnk));
            });
    }
};

}  // namespace

const InterfaceWire& IOPCGroupStateMgtWire() {
    // Built on the first call and shared from then on. In each entry the first signature is for
    // the arguments and the second for the reply, whose leading i is the HRESULT. The IID of
    // CloneGroup travels as text, the second s.
    static const InterfaceWire wire{
        &IID_IOPCGroupStateMgt,
        kName,
        {
            {"GetState", "", "iubsiduuu", GetStateStub},
            {"SetState", "(bu)(bb)(bi)(bd)(bu)(bu)", "iu", SetStateStub},
            {"SetName", "s", "i", SetNameStub},
            {"CloneGroup", "ss", "i(oas)", CloneGroupStub},
        },
        [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
            return std::make_unique<Proxy>(owner);
        }};
    return wire;
}

}  // namespace dbus
