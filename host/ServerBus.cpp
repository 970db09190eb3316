// Joining the bus.
#include "host/ServerBus.h"

#include <sdbus-c++/Error.h>

#include <cstdlib>

#include "common/trace_log.h"
#include "host/IServerManager_wire.h"
#include "platform/dbus/LocalServer.h"

// Chooses the bus address from the environment and opens the local server on it, where a variable
// set to empty text counts as unset.
std::string ServerBus::Address() {
    for (const char* name : {"QUORLIN_BUS", "DBUS_STARTER_ADDRESS"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "";
}

ServerBus::ServerBus() {
    AddServerManagerWire();
    try {
        m_server = std::make_unique<dbus::LocalServer>(Address());
    } catch (const sdbus::Error& error) {
        // m_server stays null after a failure, and the constructor still completes normally.
        TraceMessage("No D-Bus for clients in other processes: " + error.getMessage());
    }
}

ServerBus::~ServerBus() = default;
