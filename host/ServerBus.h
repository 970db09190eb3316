// ServerBus: the server's class objects on the bus while its message loop runs.
#pragma once

#include <memory>
#include <string>

namespace dbus {
class LocalServer;
}

// The bus is QUORLIN_BUS when set, else the one that started the server (DBUS_STARTER_ADDRESS),
// else the session bus. Without a bus the server runs on for clients in this process and says
// why, with the HRESULT, on standard error and in the trace.
class ServerBus {
  public:
    ServerBus();
    ~ServerBus();
    ServerBus(const ServerBus&) = delete;
    ServerBus& operator=(const ServerBus&) = delete;

    static std::string Address();

  private:
    std::unique_ptr<dbus::LocalServer> m_server;
};
