// The host's alarms-and-events component (kind 2) of a server instance.
#pragma once

#include "host/ServerComponentBase.h"

// Holds its module and the database of the running start. The event server's
// AlarmEventComponent builds on it; without an event server registered it is the built-in one.
class AlarmEventComponentBase : public ServerComponentBase<AlarmEventComponentBase> {
  public:
    using ServerComponentBase::ServerComponentBase;
};
