// The D-Bus service file through which the bus starts the server for a client's first call.
#pragma once

#include <string>

#include "platform/win32/types.h"

// The product key's text value that names the service file's folder.
inline constexpr const char16_t* kBusServiceDirectorySetting = u"DBusServiceDirectory";

// The folder: QUORLIN_DBUS_SERVICE_DIR, else the registry setting DBusServiceDirectory, else the
// user's session-bus service folder ($XDG_DATA_HOME/dbus-1/services, by default
// ~/.local/share/dbus-1/services). An empty variable or setting counts as none.
std::string BusServiceDirectory();
// Writes "<name>.service" naming the executable; E_ACCESSDENIED when it cannot be written.
HRESULT RegisterBusService(const std::u16string& modulePath);
// Removes it; S_OK when it was not there.
HRESULT UnregisterBusService();
