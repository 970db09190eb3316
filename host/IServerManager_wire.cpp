// The administration class's interface joins the interfaces that cross the bus.
#include "host/IServerManager_wire.h"

#include "platform/dbus/interface_wires.h"

void AddServerManagerWire() {
    dbus::AddInterfaceWire(dbus::IServerManagerWire());
}
