// IConnectionPointContainer and IConnectionPoint across the bus. Advise hands the sink across
// as an object reference: the client exports it, the server calls it back.
#include "platform/com/IConnectionPoint.h"
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/interface_wires.h"
#include "platform/dbus/object_refs.h"

namespace dbus {
namespace {

// Each name is used both in the wire table and in the proxy's calls, so the two sides cannot drift
// apart.
constexpr const char* kContainer = "IConnectionPointContainer";
constexpr const char* kPoint = "IConnectionPoint";

// A static_cast from void* adjusts no address, so the pointer must have been made from an
// IConnectionPointContainer*. A pointer to another base of the same object would call through the
// wrong vtable.
IConnectionPointContainer& Container(void* object) {
    return *static_cast<IConnectionPointContainer*>(object);
}

IConnectionPoint& Point(void* object) {
    return *static_cast<IConnectionPoint*>(object);
}

// Replies with an object the call returned (as an interface of type I).
template <class I>
void PutResultObject(StubCall& c, HRESULT hr, ComPtr<I>& object) {
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutObjectRef(c.out, c.bus, c.peer, object.Get());
}

void EnumConnectionPointsStub(void* object, StubCall& c) {
    ComPtr<IEnumConnectionPoints> points;
    PutResultObject(c, Container(object).EnumConnectionPoints(points.ReleaseAndGetAddressOf()),
                    points);
}

void FindConnectionPointStub(void* object, StubCall& c) {
    const IID iid = GetGuid(c.in);
    ComPtr<IConnectionPoint> point;
    PutResultObject(c, Container(object).FindConnectionPoint(iid, point.ReleaseAndGetAddressOf()),
                    point);
}

void GetConnectionInterfaceStub(void* object, StubCall& c) {
    IID iid{};
    const HRESULT hr = Point(object).GetConnectionInterface(&iid);
    PutHResult(c.out, hr);
    if (SUCCEEDED(hr)) PutGuid(c.out, iid);
}

void GetConnectionPointContainerStub(void* object, StubCall& c) {
    ComPtr<IConnectionPointContainer> container;
    PutResultObject(c,
                    Point(object).GetConnectionPointContainer(container.ReleaseAndGetAddressOf()),
                    container);
}

void AdviseStub(void* object, StubCall& c) {
    // The stub's reference to the sink ends when it returns, so a connection point that keeps the
    // sink must take its own reference in Advise.
    ComPtr<IUnknown> sink = GetObjectRef(c.in, c.bus, c.peer);
    DWORD cookie = 0;
    const HRESULT hr = Point(object).Advise(sink.Get(), &cookie);
    PutHResult(c.out, hr);
    // The cast fixes the wire type to the "u" in the method table, whatever type DWORD is.
    if (SUCCEEDED(hr)) c.out << static_cast<uint32_t>(cookie);
}

void UnadviseStub(void* object, StubCall& c) {
    uint32_t cookie = 0;
    c.in >> cookie;
    PutHResult(c.out, Point(object).Unadvise(cookie));
}

void EnumConnectionsStub(void* object, StubCall& c) {
    ComPtr<IEnumConnections> connections;
    PutResultObject(c, Point(object).EnumConnections(connections.ReleaseAndGetAddressOf()),
                    connections);
}

// Client side of the methods that take no arguments and return one interface. IidOf<I>() picks the
// interface to ask the received reference for, so the type of out alone decides it. *out is null
// before the call and stays so unless the reply handler stores something.
template <class I>
HRESULT GetObjectCall(RemoteObject& remote, const char* name, const char* method, I** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return CallRemote(remote, name, method, NoArguments, [&](sdbus::Message& r) {
        GetInterfaceRef(r, remote, IidOf<I>(), reinterpret_cast<void**>(out));
    });
}

class ContainerProxy final : public TearOff<IConnectionPointContainer> {
  public:
    using TearOff::TearOff;

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
        return GetObjectCall(Remote(), kContainer, "EnumConnectionPoints", ppEnum);
    }

    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
        if (!ppCP) return E_POINTER;
        *ppCP = nullptr;
        // Written out instead of using GetObjectCall because riid has to be sent as an argument.
        return CallRemote(
            Remote(), kContainer, "FindConnectionPoint",
            [&](sdbus::Message& m) { PutGuid(m, riid); },
            [&](sdbus::Message& r) {
                GetInterfaceRef(r, Remote(), IID_IConnectionPoint, reinterpret_cast<void**>(ppCP));
            });
    }
};

class PointProxy final : public TearOff<IConnectionPoint> {
  public:
    using TearOff::TearOff;

    HRESULT GetConnectionInterface(IID* pIID) override {
        if (!pIID) return E_POINTER;
        return CallRemote(Remote(), kPoint, "GetConnectionInterface", NoArguments,
                          [&](sdbus::Message& r) { *pIID = GetGuid(r); });
    }

    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
        return GetObjectCall(Remote(), kPoint, "GetConnectionPointContainer", ppCPC);
    }

    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
        // A null sink is refused here, before anything is exported or sent.
        if (!pUnkSink || !pdwCookie) return E_POINTER;
        *pdwCookie = 0;
        return CallRemote(
            Remote(), kPoint, "Advise",
            [&](sdbus::Message& m) { PutObjectRef(m, Remote().Bus(), Remote().Peer(), pUnkSink); },
            [&](sdbus::Message& r) {
                uint32_t cookie = 0;
                // The cookie is the number the server's connection point issued, passed through
                // unchanged; Unadvise sends the same value back.
                r >> cookie;
                *pdwCookie = cookie;
            });
    }

    HRESULT Unadvise(DWORD dwCookie) override {
        return CallRemote(
            Remote(), kPoint, "Unadvise",
            [&](sdbus::Message& m) { m << static_cast<uint32_t>(dwCookie); }, NoResults);
    }

    HRESULT EnumConnections(IEnumConnections** ppEnum) override {
        return GetObjectCall(Remote(), kPoint, "EnumConnections", ppEnum);
    }
};

}  // namespace

const InterfaceWire& IConnectionPointContainerWire() {
    // Built once, on first use, and shared from then on. Each row gives the method name, the
    // argument and reply signatures and the stub. The signatures must follow the order in which
    // stub and proxy write and read: FindConnectionPoint sends the IID as text ("s") and gets an
    // HRESULT ("i") and an object path with a list of strings ("(oas)").
    static const InterfaceWire wire{
        &IID_IConnectionPointContainer,
        kContainer,
        {
            {"EnumConnectionPoints", "", "i(oas)", EnumConnectionPointsStub},
            {"FindConnectionPoint", "s", "i(oas)", FindConnectionPointStub},
        },
        [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
            // The proxy is the client half of this table: its method names and its reading order
            // must match the rows above.
            return std::make_unique<ContainerProxy>(owner);
        }};
    return wire;
}

const InterfaceWire& IConnectionPointWire() {
    static const InterfaceWire wire{
        &IID_IConnectionPoint,
        kPoint,
        {
            {"GetConnectionInterface", "", "is", GetConnectionInterfaceStub},
            {"GetConnectionPointContainer", "", "i(oas)", GetConnectionPointContainerStub},
            {"Advise", "(oas)", "iu", AdviseStub},
            {"Unadvise", "u", "i", UnadviseStub},
            {"EnumConnections", "", "i(oas)", EnumConnectionsStub},
        },
        [](RemoteObject& owner) -> std::unique_ptr<TearOffBase> {
            return std::make_unique<PointProxy>(owner);
        }};
    return wire;
}

}  // namespace dbus
