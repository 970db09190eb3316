// The alarms-and-events component (kind 2) of a server instance.
#pragma once

#include "host/ServerComponentBase.h"

// Holds its module and the database of the running start; the event server builds on it.
class AlarmEventComponent : public ServerComponentBase<AlarmEventComponent> {
  public:
    using ServerComponentBase::ServerComponentBase;
};
