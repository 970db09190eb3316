// Joining the bus.
#include "host/ServerBus.h"

#include <cstdio>
#include <cstdlib>

#include "common/trace_log.h"
#include "host/IServerManager_wire.h"
#include "platform/dbus/LocalServer.h"
#include "platform/opc/hresult_names.h"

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
    m_server = std::make_unique<dbus::LocalServer>(Address());
    const HRESULT hr = m_server->Result();
    if (SUCCEEDED(hr)) return;
    const std::string failure = "only clients in this process can use the server, " +
                                m_server->Problem() + ": " + DescribeHResult(hr);
    std::fprintf(stderr, "BrevaneQuorlinRun: %s\n", failure.c_str());
    TraceMessage(failure);
}

ServerBus::~ServerBus() = default;
