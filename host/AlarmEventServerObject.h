// The object of the AE server class until the event server supplies COPCEventServer.
#pragma once

#include "common/instance_counter.h"
#include "host/IServerObject.h"
#include "host/ServerComponentUser.h"
#include "platform/com/ComObject.h"

// Uses the alarms-and-events component of instance 0 for its whole life. The event server
// replaces it through SetServerObjectCreator(kAlarmEventComponent, ...).
class AlarmEventServerObject : public ComObject<AlarmEventServerObject, IServerObject>,
                               private CountedInstance<AlarmEventServerObject> {
  public:
    AlarmEventServerObject() : m_user(kAlarmEventComponent) {}
    HRESULT FinalConstruct() { return m_user.Acquire(); }

    HRESULT GetServerModule(IServerModule** module) override { return m_user.GetModule(module); }
    HRESULT GetServerComponent(IServerComponent** component) override {
        return m_user.GetComponent(component);
    }

  private:
    ServerComponentUser m_user;
};
