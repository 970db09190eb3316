// COPCEventServer: the OPC AE server object a client gets from the AE class: status, event
// subscriptions, condition states and acknowledgement.
#pragma once

#include "alarms/AlarmEventComponent.h"
#include "common/instance_counter.h"
#include "host/IServerObject.h"
#include "host/ServerComponentUser.h"
#include "platform/com/ComObject.h"
#include "platform/opc/opcae.h"

// One per client connection. It holds the alarm-event component of server instance 0 for its
// life (FinalConstruct acquires it, so a server start that fails fails the creation), and each
// of its subscriptions holds it in turn. It offers IOPCEventServer and the host's IServerObject;
// IOPCCommon, IConnectionPointContainer and IOPCEventServer2 are refused with E_NOINTERFACE, so
// it has no locale and sends no shutdown request. Every method counts its call first; the
// browsing, query, translation and enable/disable methods answer E_NOTIMPL.
class COPCEventServer : public ComObject<COPCEventServer, IOPCEventServer, IServerObject>,
                        private CountedInstance<COPCEventServer> {
  public:
    COPCEventServer();
    HRESULT FinalConstruct();

    // --- IOPCEventServer ---
    HRESULT GetStatus(OPCEVENTSERVERSTATUS** ppEventServerStatus) override;
    HRESULT CreateEventSubscription(BOOL bActive, DWORD dwBufferTime, DWORD dwMaxSize,
                                    OPCHANDLE hClientSubscription, REFIID riid, LPUNKNOWN* ppUnk,
                                    DWORD* pdwRevisedBufferTime, DWORD* pdwRevisedMaxSize) override;
    HRESULT QueryAvailableFilters(DWORD* pdwFilterMask) override;
    HRESULT QueryEventCategories(DWORD dwEventType, DWORD* pdwCount, DWORD** ppdwEventCategories,
                                 LPWSTR** ppszEventCategoryDescs) override;
    HRESULT QueryConditionNames(DWORD dwEventCategory, DWORD* pdwCount,
                                LPWSTR** ppszConditionNames) override;
    HRESULT QuerySubConditionNames(LPWSTR szConditionName, DWORD* pdwCount,
                                   LPWSTR** ppszSubConditionNames) override;
    HRESULT QuerySourceConditions(LPWSTR szSource, DWORD* pdwCount,
                                  LPWSTR** ppszConditionNames) override;
    HRESULT QueryEventAttributes(DWORD dwEventCategory, DWORD* pdwCount, DWORD** ppdwAttrIDs,
                                 LPWSTR** ppszAttrDescs, VARTYPE** ppvtAttrTypes) override;
    HRESULT TranslateToItemIDs(LPWSTR szSource, DWORD dwEventCategory, LPWSTR szConditionName,
                               LPWSTR szSubconditionName, DWORD dwCount, DWORD* pdwAssocAttrIDs,
                               LPWSTR** ppszAttrItemIDs, LPWSTR** ppszNodeNames,
                               CLSID** ppCLSIDs) override;
    HRESULT GetConditionState(LPWSTR szSource, LPWSTR szConditionName, DWORD dwNumEventAttrs,
                              DWORD* pdwAttributeIDs,
                              OPCCONDITIONSTATE** ppConditionState) override;
    HRESULT EnableConditionByArea(DWORD dwNumAreas, LPWSTR* pszAreas) override;
    HRESULT EnableConditionBySource(DWORD dwNumSources, LPWSTR* pszSources) override;
    HRESULT DisableConditionByArea(DWORD dwNumAreas, LPWSTR* pszAreas) override;
    HRESULT DisableConditionBySource(DWORD dwNumSources, LPWSTR* pszSources) override;
    HRESULT AckCondition(DWORD dwCount, LPWSTR szAcknowledgerID, LPWSTR szComment,
                         LPWSTR* pszSource, LPWSTR* pszConditionName, FILETIME* pftActiveTime,
                         DWORD* pdwCookie, HRESULT** ppErrors) override;
    HRESULT CreateAreaBrowser(REFIID riid, LPUNKNOWN* ppUnk) override;

    // --- IServerObject ---
    HRESULT GetServerModule(IServerModule** module) override;
    HRESULT GetServerComponent(IServerComponent** component) override;

    // The component this object holds.
    AlarmEventComponent* GetComponent() const { return m_component; }

  protected:
    ~COPCEventServer() override;

  private:
    void Count(DWORD counter);
    HRESULT FillStatus(OPCEVENTSERVERSTATUS& status);
    HRESULT AcknowledgeOne(LPCWSTR acknowledger, LPCWSTR comment, LPCWSTR source,
                           LPCWSTR conditionName, const FILETIME& activeTime, DWORD cookie);

    ServerComponentUser m_user;
    // Set by FinalConstruct; valid while m_user holds them.
    IServerModule* m_module = nullptr;
    AlarmEventComponent* m_component = nullptr;
};
