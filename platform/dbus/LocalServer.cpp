// The class objects on the bus.
#include "platform/dbus/LocalServer.h"

#include <sdbus-c++/IObject.h>

#include <cstdlib>
#include <string_view>

#include "platform/com/class_objects.h"
#include "platform/dbus/BusEndpoint.h"
#include "platform/dbus/bus_names.h"
#include "platform/dbus/call_helpers.h"
#include "platform/dbus/complete_reply.h"
#include "platform/dbus/object_refs.h"
#include "platform/com/rpc_errors.h"
#include "platform/opc/opcda.h"

namespace dbus {
namespace {

constexpr const char* kCreateInstanceReply = "i(oas)";

const StubMethod& StatusStub() {
    for (const StubMethod& method : FindInterfaceWire(IID_IOPCServer)->methods) {
        if (std::string_view(method.name) == "GetStatus") return method;
    }
    std::abort();  // the IOPCServer wire always has it
}

void CreateInstance(BusEndpoint& bus, sdbus::MethodCall& call) {
    const CLSID clsid = GetGuid(call);
    const IID iid = GetGuid(call);
    ComPtr<IUnknown> object;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, iid,
                                        reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()));
    auto reply = call.createReply();
    PutHResult(reply, hr);
    if (SUCCEEDED(hr)) PutObjectRef(reply, bus, call.getSender(), object.Get());
    CompleteReply(reply, kCreateInstanceReply);
    reply.send();
}

void GetStatus(BusEndpoint& bus, sdbus::MethodCall& call) {
    const CLSID clsid = GetGuid(call);
    ComPtr<IOPCServer> server;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                                        reinterpret_cast<void**>(server.ReleaseAndGetAddressOf()));
    auto reply = call.createReply();
    if (FAILED(hr)) {
        PutHResult(reply, hr);
    } else {
        const std::string peer = call.getSender();
        StubCall stubCall{call, reply, bus, peer};
        StatusStub().invoke(server.Get(), stubCall);
    }
    CompleteReply(reply, StatusStub().outSignature);
    reply.send();
}

// The result of a refused name request: the bus daemon answers with these names.
HRESULT NameRefusal(const std::string& errorName) {
    if (errorName == kErrorFileExists) return CO_E_OBJISREG;
    if (errorName == kErrorAccessDenied) return E_ACCESSDENIED;
    return RPC_E_SERVER_UNAVAILABLE;
}

}  // namespace

LocalServer::LocalServer(const std::string& address) {
    try {
        m_bus = BusEndpoint::Connect(address);
    } catch (const sdbus::Error& error) {
        m_result = RPC_E_SERVER_UNAVAILABLE;
        m_problem = "the bus cannot be reached (" + error.getMessage() + ")";
        return;
    }
    try {
        RegisterClassObjects();
        m_bus->Connection().requestName(kServerName);
    } catch (const sdbus::Error& error) {
        m_result = NameRefusal(error.getName());
        m_problem = std::string("the bus refuses the name ") + kServerName + " (" +
                    error.getMessage() + ")";
        m_classObjects.reset();
        m_bus.reset();
        return;
    }
    m_bus->StartLoop();
}

void LocalServer::RegisterClassObjects() {
    m_classObjects = sdbus::createObject(m_bus->Connection(), kClassObjectsPath);
    m_classObjects->registerMethod(
        kClassObjectsInterface, "CreateInstance", "ss", kCreateInstanceReply,
        [bus = m_bus.get()](sdbus::MethodCall call) {
            bus->Serve(std::move(call), [bus](sdbus::MethodCall& in) { CreateInstance(*bus, in); });
        });
    // For tools such as busctl, whose every call is a connection of its own: the status of a
    // DA server object made for this call only.
    m_classObjects->registerMethod(
        kClassObjectsInterface, "GetStatus", "s", StatusStub().outSignature,
        [bus = m_bus.get()](sdbus::MethodCall call) {
            bus->Serve(std::move(call), [bus](sdbus::MethodCall& in) { GetStatus(*bus, in); });
        });
    m_classObjects->finishRegistration();
}

LocalServer::~LocalServer() {
    if (!m_bus) return;
    try {
        m_bus->Connection().releaseName(kServerName);
    } catch (const sdbus::Error&) {
        // The bus went first; nothing to give up.
    }
    m_classObjects.reset();
}

}  // namespace dbus
