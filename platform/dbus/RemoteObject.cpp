// Remote objects and their proxies.
#include "platform/dbus/RemoteObject.h"

#include <sdbus-c++/Error.h>

#include "platform/dbus/BusEndpoint.h"
#include "platform/dbus/bus_names.h"
#include "platform/com/rpc_errors.h"

namespace dbus {

HRESULT HResultOfBusError(const std::string& errorName) {
    if (errorName == kErrorInvalidArgs) return E_INVALIDARG;
    if (errorName == kErrorNoInterface) return E_NOINTERFACE;
    if (errorName == kErrorNoMemory) return E_OUTOFMEMORY;
    return RPC_E_DISCONNECTED;
}

// m_proxy is built from the members, since the parameters have already been moved from; it must
// stay declared after them.
RemoteObject::RemoteObject(std::shared_ptr<BusEndpoint> bus, std::string peer, std::string path,
                           std::vector<IID> interfaces)
    : m_bus(std::move(bus)),
      m_peer(std::move(peer)),
      m_path(std::move(path)),
      m_interfaces(std::move(interfaces)),
      m_proxy(sdbus::createProxy(m_bus->Connection(), m_peer, m_path)) {}

RemoteObject::~RemoteObject() = default;

HRESULT RemoteObject::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppvObject = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    bool offered = false;
    for (const IID& iid : m_interfaces) offered = offered || IsEqualIID(iid, riid);
    // An interface needs both the peer's offer and a local wire.
    const InterfaceWire* wire = offered ? FindInterfaceWire(riid) : nullptr;
    if (!wire) return E_NOINTERFACE;
    // Held across search and insertion, so two threads asking for one interface get the same
    // proxy.
    std::lock_guard<std::mutex> guard(m_tearOffLock);
    for (auto& [iid, tearOff] : m_tearOffs) {
        if (IsEqualIID(iid, riid)) {
            *ppvObject = tearOff->Interface();
            AddRef();
            return S_OK;
        }
    }
    try {
        // Growing the vector moves only the owning pointers, so interface pointers handed out
        // earlier stay valid.
        m_tearOffs.emplace_back(riid, wire->makeProxy(*this));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *ppvObject = m_tearOffs.back().second->Interface();
    AddRef();
    return S_OK;
}

ULONG RemoteObject::AddRef() {
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG RemoteObject::Release() {
    const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left != 0) return left;
    m_bus->Forget(this);
    // An object handed out three times is given back with one message that carries 3.
    const uint32_t handOuts = m_handOuts.load();
    // Captures the proxy and the count but not this, which is deleted before the outbox may get to
    // the send.
    m_bus->GetOutbox().Post([proxy = m_proxy, handOuts] {
        auto call = proxy->createMethodCall(kUnknownInterface, "Release");
        call << handOuts;
        call.dontExpectReply();
        proxy->callMethod(call);
    });
    delete this;
    return 0;
}

// Adds a local reference only while the count is above zero, so an object whose last Release has
// begun isn't revived. A failed exchange reloads refs and the zero test runs again.
bool RemoteObject::AddHandOut() {
    ULONG refs = m_refs.load();
    do {
        if (refs == 0) return false;
    } while (!m_refs.compare_exchange_weak(refs, refs + 1));
    // The reference just taken keeps the object alive until the hand-out is counted.
    m_handOuts.fetch_add(1);
    return true;
}

sdbus::MethodCall RemoteObject::NewCall(const char* opcInterface, const char* method) {
    return m_proxy->createMethodCall(std::string(kInterfacePrefix) + opcInterface, method);
}

sdbus::MethodReply RemoteObject::Call(sdbus::MethodCall& call) {
    return m_proxy->callMethod(call, kCallTimeoutUs);
}

}  // namespace dbus
