// ServerConnection: how the client reaches the DA server object and the event server: in the
// server process over D-Bus, or in process, where the server's classes are registered in this
// process. Both create the objects with the same call and differ only in its context flag.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/opc/opcae.h"
#include "platform/opc/opcda.h"
#include "tools/quorlin/client_options.h"

class ClassObjects;

// Whether the command works with a DA server object, with the event server.
bool NeedsDataAccess(const ClientOptions& options);
bool NeedsEventServer(const ClientOptions& options);

// The bus the command uses ("session", "system", or an address): --bus, else QUORLIN_BUS; none
// means in process.
std::optional<std::string> BusAddress(const ClientOptions& options);

// The server objects a program works with.
struct ServerObjects {
    bool dataAccess = false;
    bool eventServer = false;
};

// Used from the main thread only. The server objects are released before the class objects are
// revoked and COM is left.
class ServerConnection {
  public:
    ServerConnection();
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // S_OK with the objects the command needs; otherwise a one-line reason in problem.
    HRESULT Connect(const ClientOptions& options, std::string* problem);
    // The same for a program of its own: the objects asked for, on the bus (none: in process).
    HRESULT Connect(const std::optional<std::string>& bus, ServerObjects objects,
                    std::string* problem);
    IOPCServer* Server() const { return m_server.Get(); }
    IOPCEventServer* EventServer() const { return m_eventServer.Get(); }

  private:
    HRESULT StartInProcess(std::string* problem);
    HRESULT CreateObjects(ServerObjects objects, DWORD context, const std::string& bus,
                          std::string* problem);

    bool m_comInitialized = false;
    std::unique_ptr<ClassObjects> m_classObjects;
    ComPtr<IOPCServer> m_server;
    ComPtr<IOPCEventServer> m_eventServer;
};
