// The object of the DA server class in a host without the OPC DA binding (the host's own tests);
// the server program and in-process clients get COPCServer instead.
#pragma once

#include "common/instance_counter.h"
#include "host/IServerObject.h"
#include "host/ServerComponentUser.h"
#include "platform/com/ComObject.h"

// Uses the data-access component of instance 0 for its whole life. The OPC DA binding replaces
// it through SetServerObjectCreator(kDataAccessComponent, ...) (RegisterDataAccess).
class DataAccessServerObject : public ComObject<DataAccessServerObject, IServerObject>,
                               private CountedInstance<DataAccessServerObject> {
  public:
    DataAccessServerObject() : m_user(kDataAccessComponent) {}
    HRESULT FinalConstruct() { return m_user.Acquire(); }

    HRESULT GetServerModule(IServerModule** module) override { return m_user.GetModule(module); }
    HRESULT GetServerComponent(IServerComponent** component) override {
        return m_user.GetComponent(component);
    }

  private:
    ServerComponentUser m_user;
};
