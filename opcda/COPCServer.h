// COPCServer: the OPC DA server object a client gets from the DA class: its groups, the server
// status and address-space browsing.
#pragma once

#include "common/instance_counter.h"
#include "common/locks.h"
#include "engine/address_space/COPCAddressSpace.h"
#include "host/IServerObject.h"
#include "host/ServerComponentUser.h"
#include "opcda/COPCInternalServer.h"
#include "opcda/IOPCServerInternal.h"
#include "platform/com/ComObject.h"
#include "platform/opc/opcda.h"

// One per client connection. It holds the data-access component of server instance 0 for its
// life (FinalConstruct acquires it, so a server start that fails fails the creation). It offers
// IOPCServer, IOPCBrowseServerAddressSpace, IOPCServerInternal and the host's IServerObject;
// IOPCCommon, IConnectionPointContainer, IOPCItemProperties, IPersistFile, IOPCBrowse,
// IOPCItemIO and the public-group interfaces are refused with E_NOINTERFACE. Every method counts
// its call first; GetErrorString, CreateGroupEnumerator and BrowseAccessPaths answer E_NOTIMPL.
//
// ServerComponentUser is a base listed before COPCInternalServer, so that the groups are
// detached before the component is released (which may stop the server).
//
// Locks: the group lock of COPCInternalServer; m_browseLock guards the organization and the
// browse position.
class COPCServer : public ComObject<COPCServer, IOPCServer, IOPCBrowseServerAddressSpace,
                                    IOPCServerInternal, IServerObject>,
                   private ServerComponentUser,
                   public COPCInternalServer,
                   private CountedInstance<COPCServer> {
  public:
    COPCServer();
    HRESULT FinalConstruct();

    // --- IOPCServer ---
    HRESULT AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                     OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD dwLCID,
                     OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate, REFIID riid,
                     LPUNKNOWN* ppUnk) override;
    HRESULT GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) override;
    HRESULT GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override;
    HRESULT GetStatus(OPCSERVERSTATUS** ppServerStatus) override;
    HRESULT RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) override;
    HRESULT CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk) override;

    // --- IOPCBrowseServerAddressSpace ---
    HRESULT QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) override;
    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) override;
    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                             VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                             LPENUMSTRING* ppIEnumString) override;
    HRESULT GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) override;
    HRESULT BrowseAccessPaths(LPCWSTR szItemID, LPENUMSTRING* ppIEnumString) override;

    // --- IOPCServerInternal ---
    HRESULT SetOrganization(OPCNAMESPACETYPE organization) override;

    // --- IServerObject ---
    HRESULT GetServerModule(IServerModule** module) override;
    HRESULT GetServerComponent(IServerComponent** component) override;

  protected:
    ~COPCServer() override;

  private:
    void Count(DWORD counter);
    ComPtr<COPCAddressSpace> AddressSpace() const;
    HRESULT FillStatus(OPCSERVERSTATUS& status);
    // The position browsing starts at: the browse position, or the root when flat.
    HRESULT BrowseStart(NodePath& position, OPCNAMESPACETYPE& organization);

    CriticalSection m_browseLock;
    OPCNAMESPACETYPE m_organization = OPC_NS_HIERARCHIAL;
    NodePath m_position;  // from the root to the current branch; empty until first used
};
