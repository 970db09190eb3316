// Creating an object of a class: in this process or in the server on the bus, as
// CoCreateInstanceEx does with its context flag.
#pragma once

#include <string>

#include "platform/com/class_objects.h"

namespace dbus {

// CLSCTX_INPROC_SERVER: through this process's class-object table. CLSCTX_LOCAL_SERVER: through
// the server on the bus at busAddress ("" or "session", "system", or a D-Bus address), which the
// bus starts when it is not running; the result is a proxy of the same interface. Fails with
// RPC_E_SERVER_UNAVAILABLE when the bus cannot be reached, CO_E_SERVER_EXEC_FAILURE when no
// server answers; problem (if given) then says why in one line.
HRESULT CoCreateInstanceEx(REFCLSID rclsid, DWORD dwClsContext, const std::string& busAddress,
                           REFIID riid, void** ppv, std::string* problem = nullptr);

}  // namespace dbus
