// ServerConnection: how the client reaches a DA server object. In process, the server's classes
// are registered in this process and the object is created as any OPC client creates it; the
// D-Bus transport will replace Connect and nothing else.
#pragma once

#include <memory>
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/opc/opcda.h"
#include "tools/quorlin/client_options.h"

class ClassObjects;

// Used from the main thread only. The server object is released before the class objects are
// revoked and COM is left.
class ServerConnection {
  public:
    ServerConnection();
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // S_OK with Server() set; otherwise a one-line reason in problem.
    HRESULT Connect(const ClientOptions& options, std::string* problem);
    IOPCServer* Server() const { return m_server.Get(); }

  private:
    HRESULT ConnectInProcess(std::string* problem);

    bool m_comInitialized = false;
    std::unique_ptr<ClassObjects> m_classObjects;
    ComPtr<IOPCServer> m_server;
};
