// The wire form of each interface that crosses the bus, one file each.
#pragma once

#include "platform/dbus/InterfaceWire.h"

namespace dbus {

const InterfaceWire& IOPCServerWire();
const InterfaceWire& IOPCItemMgtWire();
const InterfaceWire& IOPCSyncIOWire();
const InterfaceWire& IOPCGroupStateMgtWire();
const InterfaceWire& IOPCAsyncIO2Wire();
const InterfaceWire& IEnumOPCItemAttributesWire();
const InterfaceWire& IOPCDataCallbackWire();
const InterfaceWire& IConnectionPointContainerWire();
const InterfaceWire& IConnectionPointWire();
const InterfaceWire& IOPCBrowseServerAddressSpaceWire();
const InterfaceWire& IEnumStringWire();
const InterfaceWire& IOPCEventServerWire();
const InterfaceWire& IOPCEventSubscriptionMgtWire();
const InterfaceWire& IOPCEventSinkWire();
// The administration class's interface, which the host adds (AddInterfaceWire).
const InterfaceWire& IServerManagerWire();

}  // namespace dbus
