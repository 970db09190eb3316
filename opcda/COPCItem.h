// COPCItem: one item of a group: the client's settings for it and the last value the group took
// as a change.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/instance_counter.h"
#include "engine/RefCounted.h"
#include "engine/tags/IOPCTagClient.h"
#include "platform/oleaut/CVariant.h"
#include "platform/opc/opcda.h"

class COPCSubscriptionGroup;
class COPCTag;

// What the item copies from its group when it is made.
struct ItemBehaviour {
    bool forceUpdate = false;     // every value update counts as a change
    bool alwaysTimestamp = true;  // timestamps follow every update, changed or not
    bool queueChanges = false;    // update method 1: changes go to the group's queue at once
    bool background = false;      // counts as a background client of its tag
};

// One value of an item as the group hands it to clients.
struct ItemValue {
    OPCHANDLE client = 0;
    ULONGLONG valueTime = 0;
    WORD quality = OPC_QUALITY_WAITING_FOR_INITIAL_DATA;
    HRESULT error = S_OK;
    CVariant value;
};

// The item registers with its tag for key 0 (AttachToTag) and must leave it (DetachFromTag)
// before its group goes; the tag then calls DeliverValue on its own threads.
//
// Lock: one small spin lock (m_lock) guards the client's settings (active, client handle,
// requested type) and the value fields (last value, quality, error, timestamp, changed flag). It
// stands in for a settings lock and a value lock: both would be held only for a few field copies,
// and two critical sections per item would nearly double its size. Under it the item may take the
// group's pending-changes lock (queueing), never another lock. The fixed fields (handles, tag,
// behaviour, EU range) are set at creation; the registration flags change under the group's
// state lock (and in the destructor).
class COPCItem : public RefCounted, public IOPCTagClient, private CountedInstance<COPCItem> {
  public:
    // tag holds one request of the scanner for the item; the item releases it (DetachFromTag).
    COPCItem(COPCSubscriptionGroup* group, ComPtr<COPCTag> tag, OPCHANDLE server,
             const OPCITEMDEF& definition, const ItemBehaviour& behaviour);

    // Registers with the tag for key 0 (a second item of an active tag gets its value at once).
    HRESULT AttachToTag();
    // Leaves the tag and releases the request: once this returns the tag makes no further call
    // on the item. The tag itself stays with the item for its names and types.
    void DetachFromTag();

    // --- fixed ---
    OPCHANDLE GetServerHandle() const noexcept { return m_server; }
    COPCTag* GetTag() const noexcept { return m_tag.Get(); }
    const std::u16string& GetItemID() const noexcept;
    std::u16string GetAccessPath() const;
    VARTYPE GetCanonicalType() const;
    DWORD GetAccessRights() const;
    bool IsAnalog() const noexcept { return m_analog; }
    void GetEURange(double* low, double* high) const noexcept;
    bool IsBackgroundClient() const noexcept { return m_behaviour.background; }

    // --- the client's settings ---
    bool IsActive() const;
    // True when the item went from inactive to active: its changed flag is set and, with update
    // method 1, its last value queued, so that the next update sends it. Going inactive takes a
    // queued change back.
    bool SetActive(bool active);
    OPCHANDLE GetClientHandle() const;
    void SetClientHandle(OPCHANDLE client);
    VARTYPE GetRequestedType() const;
    // OPC_E_BADTYPE when the tag refuses the type under its conversion strictness.
    HRESULT SetRequestedType(VARTYPE type);

    // --- values ---
    // The last value taken, as it is; clears the changed flag when clearChanged.
    void GetValue(ItemValue& out, bool clearChanged);
    // The last value when the item is active and its changed flag is set (and clears the flag);
    // false otherwise.
    bool TakeChange(ItemValue& out);
    // Whether the last value has a good quality and no failure.
    bool HasGoodValue() const;
    // A cache or device read answer of the tag in the client's requested type.
    void ReadCache(ItemValue& out) const;
    // The client's value of a write made ready for the tag's write: rights, emptiness and the
    // change to the canonical type. out is written only on success.
    HRESULT PrepareWrite(const VARIANT& value, VARIANT* out) const;

    // The item's place in its group's pending changes (0 none, else index + 1); guarded by the
    // group's pending-changes lock.
    DWORD GetPendingSlot() const noexcept { return m_pendingSlot; }
    void SetPendingSlot(DWORD slot) noexcept { m_pendingSlot = slot; }

    // --- IOPCTagClient ---
    DWORD GetUpdateRate() override;
    bool IsForeground() override { return !m_behaviour.background; }
    bool IsBackground() override { return m_behaviour.background; }
    void DeliverValue(HRESULT result, const FILETIME& updateTime, const FILETIME& valueTime,
                      WORD quality, const VARIANT& value) override;
    void OnTagChanged() override {}

  protected:
    ~COPCItem() override;

  private:
    class SpinGuard;

    // Under m_lock: takes a value update into the item; true when it was a change.
    bool TakeUpdateLocked(HRESULT result, const FILETIME& valueTime, WORD quality,
                          const VARIANT& value, float deadband);
    // Under m_lock: whether an update (already in the requested type) is a change.
    bool IsChangeLocked(HRESULT error, WORD quality, const VARIANT& value, float deadband) const;
    void StoreChangeLocked(HRESULT error, WORD quality, const VARIANT& value, ULONGLONG valueTime);
    void CopyValueLocked(ItemValue& out) const;

    // Ordered for size: a group of a thousand items keeps a thousand of these.
    COPCSubscriptionGroup* const m_group;  // outlives the item's registration with the tag
    const ComPtr<COPCTag> m_tag;
    const std::unique_ptr<const std::u16string> m_accessPath;  // null when empty (the usual case)
    double m_euLow = 0.0;
    double m_euHigh = 0.0;
    ULONGLONG m_valueTime = 0;
    CVariant m_value;
    const OPCHANDLE m_server;
    OPCHANDLE m_client;
    HRESULT m_error = S_OK;
    DWORD m_pendingSlot = 0;
    VARTYPE m_requested;
    WORD m_quality = OPC_QUALITY_WAITING_FOR_INITIAL_DATA;
    const ItemBehaviour m_behaviour;
    bool m_analog = false;
    bool m_registered = false;   // with the tag for key 0
    bool m_holdsRequest = true;  // the scanner's request for the tag
    bool m_active;
    bool m_changed = false;
    mutable std::atomic_flag m_lock;
};
