// Publishing a simple or tracking event of the server's own (write tracking) to the event
// subscriptions of a server instance.
#pragma once

#include <string_view>
#include <vector>

#include "alarms/Event.h"
#include "host/IServerModule.h"

// The event takes its type from its category and goes to every subscription of the instance's
// alarm-event component, as a condition event does. E_NOINTERFACE when the instance has no such
// component (the event is dropped); E_INVALIDARG for a category that is not one of the server's;
// E_OUTOFMEMORY when the event cannot be built.
HRESULT PublishEvent(IServerModule* module, std::u16string_view source, std::u16string_view area,
                     const FILETIME& time, std::u16string_view message, DWORD categoryId,
                     DWORD severity, std::u16string_view actorId,
                     const std::vector<EventAttribute>& attributes);
