// COPCSubscriptionGroup: the working part of a group: its items, its state, its update task,
// its pending changes and its data-callback connection point.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "common/instance_counter.h"
#include "common/locks.h"
#include "opcda/COPCItem.h"
#include "platform/com/CConnectionPoint.h"
#include "platform/opc/opcda.h"

class COPCScanner;
class TaskScheduler;
struct IServerModule;

// What a group copies from its server's settings when it is attached.
struct GroupSettings {
    bool alwaysForceUpdate = false;
    bool alwaysUpdateTimestamp = true;
    DWORD updateMethod = 0;        // 1: changes are queued at once
    DWORD initialUpdateDelay = 0;  // ms of hold-back for the first callback; 0 none
    DWORD minUpdateRate = 2;
    DWORD defaultUpdateRate = 50;
};

// The group's state as IOPCGroupStateMgt shows it.
struct GroupState {
    DWORD updateRate = 0;
    BOOL active = FALSE;
    OPCHANDLE clientGroup = 0;
    LONG timeBias = 0;
    FLOAT percentDeadband = 0.0f;
    DWORD lcid = 0;
};

// The group runs while it is active, attached and holds at least one item: its update task runs
// on the data-access pool every update rate, and with update method 1 its queue is open. The task
// and the channels that read the tags are separate periodic tasks, so a change could wait a period
// for its read and another for the group: a change that finds the group quiet (its last run sent
// nothing) brings the next run forward to now, or to a period after the last send when that is
// later, so that a group still calls back at most once per period.
//
// Locks:
//   m_stateLock guards the items, the state, the running flag, the update task and the initial
//   update's state. It is taken before an item's lock and may be held while calling into a
//   tag (AddItem, RemoveItem, SetItemRate), never while calling a client.
//   m_pendingLock guards the pending changes; it is the last lock taken (items queue under their
//   own lock).
//   m_promptLock guards arming and using the quiet task's handle (m_promptTask); it is taken
//   after the state lock or under an item's and its tag's locks, and only the scheduler's lock is
//   taken under it.
// Callbacks to clients are made with neither held. m_deadband is an atomic so that items read it
// while they decide, under the tag's lock, without taking the state lock.
class COPCSubscriptionGroup : private CountedInstance<COPCSubscriptionGroup> {
  public:
    // container is the group object, which owns this one and the connection point.
    explicit COPCSubscriptionGroup(IConnectionPointContainer* container);
    ~COPCSubscriptionGroup();
    COPCSubscriptionGroup(const COPCSubscriptionGroup&) = delete;
    COPCSubscriptionGroup& operator=(const COPCSubscriptionGroup&) = delete;

    // Set-up: the module (counters, the data-access pool), the scanner and the settings; once.
    // groupObject is the group's identity, kept alive by its update task.
    HRESULT Attach(IServerModule* module, COPCScanner* scanner, const GroupSettings& settings,
                   IUnknown* groupObject);
    const GroupSettings& GetSettings() const noexcept { return m_settings; }
    IServerModule* GetModule() const noexcept { return m_module.Get(); }
    COPCScanner* GetScanner() const noexcept { return m_scanner.Get(); }
    CConnectionPointFor<IOPCDataCallback>& GetConnectionPoint() noexcept { return m_callbacks; }

    // --- state ---
    // 0 gives the default rate, a rate below the minimum the minimum.
    DWORD ReviseRate(DWORD requested) const noexcept;
    GroupState GetState();
    // Changes the rate of a running group as the client asked: the items' tags get the new rate
    // and the running task is due again at now + rate. Returns the revised rate.
    DWORD SetUpdateRate(DWORD requested);
    void SetActive(bool active);
    void SetAttached(bool attached);
    void SetClientGroup(OPCHANDLE client);
    void SetTimeBias(LONG bias);
    void SetPercentDeadband(FLOAT deadband);
    FLOAT GetPercentDeadband() const noexcept { return m_deadband.load(std::memory_order_relaxed); }
    void SetLocaleID(DWORD lcid);
    // Stops the group for good: inactive, detached, no sinks.
    void Shutdown();

    // --- items ---
    // The next server handle for an item of this group.
    OPCHANDLE NextItemHandle();
    // Adds an item attached to its tag; the group may start running.
    HRESULT AddItem(ComPtr<COPCItem> item);
    // Takes an item out (it leaves its tag and the queue); OPC_E_INVALIDHANDLE when unknown.
    HRESULT RemoveItem(OPCHANDLE server, ComPtr<COPCItem>& removed);
    // Null when unknown.
    ComPtr<COPCItem> FindItem(OPCHANDLE server);
    // change(item) for the item of the handle, under the state lock so that it never races the
    // item's removal; OPC_E_INVALIDHANDLE when unknown.
    template <class Change>
    HRESULT ChangeItem(OPCHANDLE server, Change&& change) {
        CWriteLock lock(m_stateLock);
        auto at = FindLocked(server);
        return at == m_items.end() ? OPC_E_INVALIDHANDLE : change(*at->second);
    }
    std::vector<ComPtr<COPCItem>> GetItems();
    std::vector<ComPtr<COPCItem>> GetActiveItems();
    DWORD GetItemCount();
    bool IsActive();

    // --- device and cache access ---
    // Reads the items' values: from the tags' caches (an inactive item, or any item of an
    // inactive group, reads as out of service), or from their devices first through the
    // scanner's device-read service. values gets one entry per item.
    void ReadItems(OPCDATASOURCE source, const std::vector<ComPtr<COPCItem>>& items,
                   std::vector<ItemValue>& values);
    // Writes values[i] to items[i] through the scanner's write service, each first checked and
    // changed to its item's canonical type; errors gets one result per item.
    void WriteItems(const std::vector<ComPtr<COPCItem>>& items, const VARIANT* values,
                    std::vector<HRESULT>& errors);

    // --- for the items (under their own lock) ---
    DWORD GetUpdateRate() const noexcept { return m_rate.load(std::memory_order_relaxed); }
    // Update method 1: puts the change into the queue when it is open, replacing the item's
    // pending one.
    void QueueChange(COPCItem* item, ULONGLONG valueTime, WORD quality, HRESULT error,
                     const VARIANT& value);
    // Takes the item's pending change back (it went inactive or left the group).
    void WithdrawChange(COPCItem* item);
    // An item took a change: a quiet group runs its update soon (see the class comment). Cheap
    // while the group is not quiet.
    void NoteChange();

    // --- callbacks to every advised sink, counted; a failing sink does not stop the others ---
    void SendDataChange(DWORD transactionId, std::vector<ItemValue>& values);
    void SendReadComplete(DWORD transactionId, std::vector<ItemValue>& values);
    void SendWriteComplete(DWORD transactionId, std::vector<OPCHANDLE>& clients,
                           std::vector<HRESULT>& errors);
    bool HasSinks() const { return m_callbacks.HasConnections(); }
    // When a data change last went to a sink (FILETIME units); 0 before the first.
    ULONGLONG GetLastDataChangeTime() const noexcept {
        return m_lastDataChange.load(std::memory_order_relaxed);
    }

  private:
    class UpdateTicket;
    struct PendingChange {
        ComPtr<COPCItem> item;
        ULONGLONG valueTime;
        WORD quality;
        HRESULT error;
        CVariant value;
    };

    static void UpdateCallback(void* ticket);
    void RunUpdate(DWORD generation);
    // Under m_stateLock.
    void UpdateRunningLocked();
    void StartLocked();
    void StopLocked();
    bool ScheduleLocked(const FILETIME* due);
    // Puts the running task on the retry period or back on the update rate.
    void SetRetryLocked(bool retry);
    void ArmPrompt(DWORD task);
    void DisarmPrompt();
    void ResetInitialUpdateLocked();
    bool CollectInitialUpdateLocked(std::vector<ItemValue>& values);
    void CollectChangesLocked(std::vector<ItemValue>& values);
    std::vector<std::pair<OPCHANDLE, ComPtr<COPCItem>>>::iterator FindLocked(OPCHANDLE server);
    void TakePending(std::vector<ItemValue>& values);
    void DiscardPendingEntries();
    void Count(DWORD counter, DWORD amount);
    OPCHANDLE GetClientGroup();

    CConnectionPointFor<IOPCDataCallback> m_callbacks;
    ComPtr<IServerModule> m_module;
    ComPtr<COPCScanner> m_scanner;
    TaskScheduler* m_scheduler = nullptr;  // the module's data-access pool
    IUnknown* m_groupObject = nullptr;     // the owner's identity
    GroupSettings m_settings;

    CriticalSection m_stateLock;
    // Sorted by server handle; handles only grow, so adding appends.
    std::vector<std::pair<OPCHANDLE, ComPtr<COPCItem>>> m_items;
    OPCHANDLE m_lastItemHandle = 0;
    std::atomic<DWORD> m_rate{0};
    std::atomic<FLOAT> m_deadband{0.0f};
    bool m_active = false;
    bool m_attached = false;
    bool m_shutDown = false;
    OPCHANDLE m_clientGroup = 0;
    LONG m_timeBias = 0;
    DWORD m_lcid = 0;
    bool m_running = false;
    DWORD m_task = 0;         // the scheduler's handle of the update task
    DWORD m_generation = 0;   // which scheduled task is the current one
    bool m_retrying = false;  // the task runs every kRetryMs until it can send
    bool m_initialSent = false;
    ULONGLONG m_holdBackUntil = 0;  // FILETIME; 0 none

    std::atomic<ULONGLONG> m_lastDataChange{0};

    CriticalSection m_promptLock;
    std::atomic<DWORD> m_promptTask{0};          // the update task while the group is quiet, else 0
    std::atomic<ULONGLONG> m_lastUpdateSend{0};  // when the update task last sent (FILETIME)

    CriticalSection m_pendingLock;
    bool m_queueOpen = false;
    std::vector<PendingChange> m_pending;
};
