// The table of interfaces that cross the bus.
#include "platform/dbus/interface_wires.h"

#include <mutex>

namespace dbus {

namespace {

// Keeps one process-wide list of wire descriptions, built on first use from a fixed set and
// extended by registration. Lookup walks that list in order, compares IIDs and gives null for an
// interface it does not hold.
std::vector<const InterfaceWire*>& Table() {
    static std::vector<const InterfaceWire*> wires{
        &IOPCServerWire(),
        &IOPCItemMgtWire(),
        &IOPCSyncIOWire(),
        &IOPCGroupStateMgtWire(),
        &IOPCAsyncIO2Wire(),
        &IEnumOPCItemAttributesWire(),
        &IOPCDataCallbackWire(),
        &IConnectionPointContainerWire(),
        &IConnectionPointWire(),
        &IOPCBrowseServerAddressSpaceWire(),
        &IEnumStringWire(),
        &IOPCEventServerWire(),
        &IOPCEventSubscriptionMgtWire(),
        &IOPCEventSinkWire(),
    };
    return wires;
}

}  // namespace

const std::vector<const InterfaceWire*>& InterfaceWires() {
    return Table();
}

void AddInterfaceWire(const InterfaceWire& wire) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // The first wire for an IID stays; adding a second one is silently ignored. The table stores
    // the address, so wire must outlive it.
    if (!FindInterfaceWire(*wire.iid)) Table().push_back(&wire);
}

const InterfaceWire* FindInterfaceWire(REFIID iid) {
    for (const InterfaceWire* wire : InterfaceWires()) {
        if (IsEqualIID(*wire->iid, iid)) return wire;
    }
    return nullptr;
}

}  // namespace dbus
