// InProcessServer: a DA server object made as an OPC client makes one, in this process, over a
// private registry store and a generated configuration file.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/opc/opcda.h"
#include "tests/support/registry_sandbox.h"

class ClassObjects;

// Writes the configuration text and the settings into a fresh registry store, registers the
// server's classes in this process and creates the DA class for IOPCServer (which starts the
// server instance). Used from one thread; the server object goes before the class objects.
class InProcessServer {
  public:
    InProcessServer();
    ~InProcessServer();
    InProcessServer(const InProcessServer&) = delete;
    InProcessServer& operator=(const InProcessServer&) = delete;

    // settings are DWORD values of the product key ("DAComponentNumThreads" ...). false with a
    // message on stderr when the server object cannot be made.
    bool Start(const std::string& configuration, const std::map<std::u16string, DWORD>& settings);
    IOPCServer* Server() const { return m_server.Get(); }

  private:
    RegistrySandbox m_registry;
    bool m_comInitialized = false;
    std::unique_ptr<ClassObjects> m_classObjects;
    ComPtr<IOPCServer> m_server;
};
