// The wire form of one COM interface: its stub methods (server side) and its proxy maker
// (client side), kept together so that both ends agree on every signature.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/IUnknown.h"

// Only the wire files read and write messages; the layers above name interfaces without them.
namespace sdbus {
class MethodCall;
class MethodReply;
}  // namespace sdbus

namespace dbus {

class BusEndpoint;
class RemoteObject;

// What a stub method works with: the call, its reply (the HRESULT first), the endpoint (to hand
// out objects or reach the caller's) and the caller's unique name.
struct StubCall {
    sdbus::MethodCall& in;
    sdbus::MethodReply& out;
    BusEndpoint& bus;
    const std::string& peer;
};

// Stubs read every argument before they call the object, so malformed input changes nothing.
struct StubMethod {
    const char* name;
    const char* inSignature;
    const char* outSignature;
    void (*invoke)(void* object, StubCall& call);  // object: the interface pointer
};

// An interface proxy owned by a RemoteObject; its IUnknown is the remote object's.
class TearOffBase {
  public:
    virtual ~TearOffBase() = default;
    virtual void* Interface() = 0;
};

struct InterfaceWire {
    const IID* iid;
    const char* name;  // the OPC name, behind kInterfacePrefix on the bus
    std::vector<StubMethod> methods;
    std::unique_ptr<TearOffBase> (*makeProxy)(RemoteObject& owner);
};

// Every interface that crosses the bus.
const std::vector<const InterfaceWire*>& InterfaceWires();
const InterfaceWire* FindInterfaceWire(REFIID iid);
// Interfaces of the layers above the platform (the host's administration interface) join the
// table once, before the first object crosses the bus.
void AddInterfaceWire(const InterfaceWire& wire);

}  // namespace dbus
