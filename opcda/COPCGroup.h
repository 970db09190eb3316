// COPCGroup: the OPC DA group object that clients hold: it checks their calls, counts them and
// hands the work to its subscription group.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_counter.h"
#include "common/locks.h"
#include "opcda/COPCAsyncRequest.h"
#include "opcda/COPCSubscriptionGroup.h"
#include "opcda/IOPCGroupInternal.h"
#include "platform/com/ComObject.h"
#include "platform/com/IConnectionPoint.h"
#include "platform/opc/opcda.h"

class COPCInternalServer;

// A group is made by its server object (COPCInternalServer::CreateGroup) and set up by it in
// order: AttachServer, InitName, InitUpdateRate, InitClientHandle, InitTimeBias,
// InitPercentDeadband, InitLocaleID, InitActive, InitAttached. Removing it (MarkRemoved) stops it
// for good: later AddItems, reads, writes, refreshes and EnumConnectionPoints answer E_FAIL. The
// group counts one scanner Start when attached and one Stop when removed or destroyed.
//
// Locks: m_serverLock guards the server back pointer and the scanner start; it is held while
// SetName and CloneGroup call the server, so that DetachFromServer waits for them. m_nameLock
// guards the name. The subscription group has its own locks (see there), taken after these.
class COPCGroup : public ComObject<COPCGroup, IOPCItemMgt, IOPCGroupStateMgt, IOPCSyncIO,
                                   IOPCAsyncIO2, IConnectionPointContainer, IOPCGroupInternal>,
                  private CountedInstance<COPCGroup> {
  public:
    // Allocates the group's server handle (process-wide, never 0).
    static HRESULT Create(ComPtr<COPCGroup>& out);
    OPCHANDLE GetServerHandle() const noexcept { return m_serverHandle; }
    // Whether a live group of any server has this handle.
    static bool IsLiveGroupHandle(OPCHANDLE handle);
    std::u16string GetName() const;

    // --- set-up, in the order the server calls it ---
    HRESULT AttachServer(COPCInternalServer* server);
    HRESULT InitName(std::u16string_view name);
    HRESULT InitUpdateRate(DWORD requested, DWORD* revised);
    HRESULT InitClientHandle(OPCHANDLE client);
    HRESULT InitTimeBias(LONG bias);
    HRESULT InitPercentDeadband(FLOAT deadband);
    HRESULT InitLocaleID(DWORD lcid);
    HRESULT InitActive(BOOL active);
    HRESULT InitAttached();
    // Before items are added: they count as background clients of their tags.
    void SetBackground(bool background);
    // Stops the group at once and for good.
    void MarkRemoved();
    bool IsRemoved() const noexcept { return m_removed.load(std::memory_order_acquire); }
    // The server goes away: MarkRemoved, and the back pointer is forgotten.
    void DetachFromServer();

    // The working part (the asynchronous requests and the tests use it).
    COPCSubscriptionGroup& GetSubscription() noexcept { return m_sub; }

    // --- IOPCItemMgt ---
    HRESULT AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                     HRESULT** ppErrors) override;
    HRESULT ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                          OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) override;
    HRESULT RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override;
    HRESULT SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                           HRESULT** ppErrors) override;
    HRESULT SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                             HRESULT** ppErrors) override;
    HRESULT SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                         HRESULT** ppErrors) override;
    HRESULT CreateEnumerator(REFIID riid, LPUNKNOWN* ppUnk) override;

    // --- IOPCGroupStateMgt ---
    HRESULT GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                     FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                     OPCHANDLE* phServerGroup) override;
    HRESULT SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                     LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
                     OPCHANDLE* phClientGroup) override;
    HRESULT SetName(LPCWSTR szName) override;
    HRESULT CloneGroup(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override;

    // --- IOPCSyncIO ---
    HRESULT Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                 OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) override;
    HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                  HRESULT** ppErrors) override;

    // --- IOPCAsyncIO2 ---
    HRESULT Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID,
                 HRESULT** ppErrors) override;
    HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD dwTransactionID,
                  DWORD* pdwCancelID, HRESULT** ppErrors) override;
    HRESULT Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) override;
    HRESULT Cancel2(DWORD dwCancelID) override;
    HRESULT SetEnable(BOOL bEnable) override;
    HRESULT GetEnable(BOOL* pbEnable) override;

    // --- IConnectionPointContainer ---
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // --- IOPCGroupInternal ---
    COPCGroup* GetGroupObject() override { return this; }

    COPCGroup();

  protected:
    ~COPCGroup() override;

  private:
    void Count(DWORD counter);
    // Adds the items (no call counting) into the caller's arrays; S_FALSE when one failed.
    HRESULT AddItemDefinitions(DWORD count, const OPCITEMDEF* definitions, OPCITEMRESULT* results,
                               HRESULT* errors, DWORD* accepted);
    HRESULT AddOneItem(const OPCITEMDEF& definition, OPCITEMRESULT& result);
    // Applies change(item, index) to the item of each handle into a new error array.
    template <class Change>
    HRESULT ChangeItems(DWORD count, const OPCHANDLE* handles, HRESULT** ppErrors, Change&& change);
    // The items of the handles with their positions; an unknown handle gets
    // OPC_E_INVALIDHANDLE in errors and makes the result S_FALSE.
    HRESULT FindItems(DWORD count, const OPCHANDLE* handles, std::vector<ComPtr<COPCItem>>& items,
                      std::vector<DWORD>& positions, HRESULT* errors);
    HRESULT StartAsync(COPCAsyncRequest::Kind kind, DWORD count, const OPCHANDLE* handles,
                       const VARIANT* values, DWORD transactionId, DWORD* cancelId,
                       HRESULT** ppErrors);
    HRESULT CopyItemsInto(COPCGroup& clone);
    void StopScanner();

    const OPCHANDLE m_serverHandle;
    std::atomic<bool> m_removed{false};
    bool m_background = false;

    mutable CriticalSection m_serverLock;
    COPCInternalServer* m_server = nullptr;
    bool m_scannerStarted = false;

    mutable std::mutex m_nameLock;  // guards m_name alone, so GetName never waits for the server
    std::u16string m_name;

    COPCSubscriptionGroup m_sub;
};
