// The administration object: one per process, holds components of instance 0 on request.
#pragma once

#include "common/locks.h"
#include "host/IServerManager.h"
#include "host/ServerModule.h"
#include "platform/com/ComObject.h"

// Made once by the singleton class factory, which keeps one reference. Every other reference
// counts as a lock on the ExeModule (the factory's own does not), so a client holding the
// manager keeps the process alive and an unused manager does not.
//
// Late binding: the type library describes no types, so GetTypeInfoCount answers 0,
// GetTypeInfo answers DISP_E_BADINDEX, and GetIDsOfNames and Invoke answer E_NOTIMPL; callers
// use the interface's own slots.
//
// Lock: m_lock guards both flags and the references they hold.
class ServerManager : public ComObject<ServerManager, IServerManager> {
  public:
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                          DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                   UINT* puArgErr) override;

    HRESULT GetServer(IServerModule** server) override;
    HRESULT get_DataAccessHeld(LONG* held) override;
    HRESULT put_DataAccessHeld(LONG held) override;
    HRESULT get_AlarmEventHeld(LONG* held) override;
    HRESULT put_AlarmEventHeld(LONG held) override;
    HRESULT GetDataAccess(IServerComponent** component) override;
    HRESULT GetAlarmEvent(IServerComponent** component) override;

  protected:
    ~ServerManager() override;

  private:
    struct Hold {
        LONG held = FALSE;
        ServerModule* module = nullptr;
        IServerComponent* component = nullptr;
    };
    HRESULT PutHeld(Hold& hold, DWORD kind, LONG held);
    HRESULT GetHeld(const Hold& hold, LONG* held);
    static HRESULT GetInstanceComponent(DWORD kind, IServerComponent** component);

    CriticalSection m_lock;
    Hold m_dataAccess;
    Hold m_alarmEvent;
};
