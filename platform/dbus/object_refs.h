// Object references on the wire: (object path, interfaces it answers); "/" for a null one.
#pragma once

#include <sdbus-c++/Message.h>

#include <string>

#include "platform/com/ComPtr.h"

namespace dbus {

class BusEndpoint;
class RemoteObject;

inline constexpr const char* kObjectRefSignature = "(oas)";

// Exports object (if not yet) with one more reference held by peer.
void PutObjectRef(sdbus::Message& message, BusEndpoint& bus, const std::string& peer,
                  IUnknown* object);
// The proxy of the object peer handed us, or null.
ComPtr<IUnknown> GetObjectRef(sdbus::Message& message, BusEndpoint& bus, const std::string& peer);

// The object reference of a reply from remote's peer, as the interface riid (null when the
// reply holds none); throws kErrorNoInterface when the object does not cross as riid.
void GetInterfaceRef(sdbus::Message& reply, RemoteObject& remote, REFIID riid, void** ppv);

}  // namespace dbus
