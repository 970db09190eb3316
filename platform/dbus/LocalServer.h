// LocalServer: this process's class objects on the bus, under the server's well-known name.
#pragma once

#include <memory>
#include <string>

#include "platform/win32/types.h"

namespace sdbus {
class IObject;
}

namespace dbus {

class BusEndpoint;

// Clients call CreateInstance(CLSID, IID) at the class-objects path; the object comes from the
// process's class-object table (so suspended or revoked classes refuse as they do in process)
// and is handed to the caller with one reference.
class LocalServer {
  public:
    // Serves on the bus at address ("" the session bus, "system", or a D-Bus address) unless
    // Result() says why not.
    explicit LocalServer(const std::string& address);
    ~LocalServer();  // gives the name up; references clients still hold are released
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // S_OK while it serves; RPC_E_SERVER_UNAVAILABLE when the bus cannot be reached,
    // CO_E_OBJISREG when another process owns the name, E_ACCESSDENIED when the bus's policy
    // refuses it the name.
    HRESULT Result() const { return m_result; }
    // Why it does not serve, for people: "no bus at /run/user/1000/bus"; empty while it serves.
    const std::string& Problem() const { return m_problem; }

  private:
    void RegisterClassObjects();

    HRESULT m_result = S_OK;
    std::string m_problem;
    std::shared_ptr<BusEndpoint> m_bus;
    std::unique_ptr<sdbus::IObject> m_classObjects;
};

}  // namespace dbus
