// Creation in process or over the bus.
#include "platform/dbus/create_instance.h"

#include <sdbus-c++/IProxy.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dbus/BusEndpoint.h"
#include "platform/dbus/bus_names.h"
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/object_refs.h"
#include "platform/com/rpc_errors.h"

namespace dbus {
namespace {

// One connection per bus address for the whole process, as long as some proxy uses it.
std::shared_ptr<BusEndpoint> EndpointFor(const std::string& address) {
    static std::mutex lock;
    static std::map<std::string, std::weak_ptr<BusEndpoint>> endpoints;
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<BusEndpoint> endpoint = endpoints[address].lock();
    if (!endpoint) {
        endpoint = BusEndpoint::Connect(address);
        endpoint->StartLoop();
        endpoints[address] = endpoint;
    }
    return endpoint;
}

void Explain(std::string* problem, const std::string& text) {
    if (problem) *problem = text;
}

// A server that is ending by its idle rule refuses new objects until it has left the bus, after
// which the bus starts a new one; a creation in that moment is tried again for this long.
constexpr auto kStoppingRetry = std::chrono::seconds(10);

HRESULT CreateOnBus(REFCLSID rclsid, const std::string& address, REFIID riid, void** ppv,
                    std::string* problem) {
    std::shared_ptr<BusEndpoint> bus;
    try {
        bus = EndpointFor(address);
    } catch (const sdbus::Error& error) {
        Explain(problem, "no D-Bus connection (" + error.getMessage() + ")");
        return RPC_E_SERVER_UNAVAILABLE;
    }
    const auto end = std::chrono::steady_clock::now() + kStoppingRetry;
    for (;;) {
        try {
            auto classObjects =
                sdbus::createProxy(bus->Connection(), kServerName, kClassObjectsPath);
            auto call = classObjects->createMethodCall(kClassObjectsInterface, "CreateInstance");
            PutGuid(call, rclsid);
            PutGuid(call, riid);
            auto reply = classObjects->callMethod(call, kCallTimeoutUs);
            int32_t hr = 0;
            reply >> hr;
            if (hr == CO_E_SERVER_STOPPING && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            if (FAILED(hr)) return hr;
            ComPtr<IUnknown> object = GetObjectRef(reply, *bus, reply.getSender());
            return object ? object->QueryInterface(riid, ppv) : E_NOINTERFACE;
        } catch (const sdbus::Error& error) {
            Explain(problem, "the server " + std::string(kServerName) + " cannot be reached (" +
                                 error.getMessage() + ")");
            return CO_E_SERVER_EXEC_FAILURE;
        }
    }
}

}  // namespace

HRESULT CoCreateInstanceEx(REFCLSID rclsid, DWORD dwClsContext, const std::string& busAddress,
                           REFIID riid, void** ppv, std::string* problem) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (dwClsContext & CLSCTX_INPROC_SERVER) {
        // Any class object of this process, whichever context it was registered for.
        return CoCreateInstance(rclsid, nullptr, CLSCTX_SERVER, riid, ppv);
    }
    if (!(dwClsContext & CLSCTX_LOCAL_SERVER)) return E_INVALIDARG;
    try {
        return CreateOnBus(rclsid, busAddress, riid, ppv, problem);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace dbus
