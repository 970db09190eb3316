// LocalServer: this process's class objects on the bus, under the server's well-known name.
#pragma once

#include <sdbus-c++/IObject.h>

#include <memory>
#include <string>

namespace dbus {

class BusEndpoint;

// Clients call CreateInstance(CLSID, IID) at the class-objects path; the object comes from the
// process's class-object table (so suspended or revoked classes refuse as they do in process)
// and is handed to the caller with one reference.
class LocalServer {
  public:
    // sdbus::Error when the bus cannot be reached or the name is owned by another process.
    explicit LocalServer(const std::string& address);
    ~LocalServer();  // gives the name up; references clients still hold are released
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

  private:
    std::shared_ptr<BusEndpoint> m_bus;
    std::unique_ptr<sdbus::IObject> m_classObjects;
};

}  // namespace dbus
