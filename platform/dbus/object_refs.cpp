// Handing objects across.
#include "platform/dbus/object_refs.h"

#include <sdbus-c++/Error.h>
#include <sdbus-c++/Types.h>

#include "platform/dbus/BusEndpoint.h"
#include "platform/dbus/RemoteObject.h"
#include "platform/dbus/bus_names.h"
#include "platform/dbus/wire.h"

namespace dbus {

// Carries COM objects across the bus as an object path plus the IIDs they answer. Sending exports
// the object for the peer; receiving reads the same structure and imports it from that peer. A
// null object is sent as the path "/" with an empty interface list, because D-Bus allows no empty
// path.
void PutObjectRef(sdbus::Message& message, BusEndpoint& bus, const std::string& peer,
                  IUnknown* object) {
    std::vector<IID> interfaces;
    const std::string path = object ? bus.Exports().Export(object, peer, &interfaces) : "/";
    message.openStruct("oas");
    message << sdbus::ObjectPath(path);
    message.openContainer("s");
    for (const IID& iid : interfaces) PutGuid(message, iid);
    message.closeContainer();
    message.closeStruct();
}

ComPtr<IUnknown> GetObjectRef(sdbus::Message& message, BusEndpoint& bus, const std::string& peer) {
    if (!message.enterStruct("oas")) ThrowInvalidArgs("an object reference is missing");
    sdbus::ObjectPath path;
    message >> path;
    std::vector<IID> interfaces;
    if (!message.enterContainer("s")) ThrowInvalidArgs("an object reference has no interfaces");
    while (!AtContainerEnd(message)) interfaces.push_back(GetGuid(message));
    message.exitContainer();
    message.exitStruct();
    // The null test waits until the structure has been read to its end, so values after the
    // reference can still be read.
    if (path == "/") return nullptr;
    return bus.Import(peer, path, std::move(interfaces));
}

void GetInterfaceRef(sdbus::Message& reply, RemoteObject& remote, REFIID riid, void** ppv) {
    ComPtr<IUnknown> object = GetObjectRef(reply, remote.Bus(), remote.Peer());
    // QueryInterface gives ppv its own reference, so the proxy outlives object. With a null
    // reference ppv is not written.
    if (object && FAILED(object->QueryInterface(riid, ppv))) {
        // The object does not cross the bus as riid; it is released again.
        throw sdbus::Error(kErrorNoInterface, "the object has no proxy for that interface");
    }
}

}  // namespace dbus
