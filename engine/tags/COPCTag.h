// COPCTag: the run-time object behind one data item while clients use it: its value cache, the
// client items that want its values, and the channel that polls it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_counter.h"
#include "common/locks.h"
#include "engine/RefCounted.h"
#include "engine/address_space/COPCAddressSpace.h"
#include "engine/address_space/LeafDeletionListener.h"
#include "engine/tags/SmallVector.h"
#include "platform/oleaut/CVariant.h"
#include "plc/PlcTag.h"

class COPCChannel;
class COPCConversion;
class COPCCounterLeaf;
class COPCScanner;
class COPCSignalHolder;
class DeviceSettings;
class IOPCTagClient;
class PortSettings;

// Property keys the tag answers itself (beside 0, the item's value).
constexpr DWORD TAG_PROPERTY_CLIENT_COUNT = 5002;  // VT_I4: the tag's client count
constexpr DWORD TAG_PROPERTY_EXPIRED = 5008;       // VT_BOOL: IsExpired(0)

// One cache entry: the last value stored for a property key.
struct TagCacheEntry {
    ULONGLONG valueTime = 0;   // FILETIME from the device; 0 = no value
    ULONGLONG updateTime = 0;  // FILETIME of the last write of the entry
    WORD quality = 0;
    HRESULT result = S_OK;
    CVariant value;
};

// Where a tag's key-0 value comes from, decided once from the leaf when the tag is made.
enum class TagSource : BYTE {
    Device,        // the PLC, through the device layer
    Static,        // the item's initial value
    Simulated,     // a simulation signal
    Counter,       // a diagnostic counter leaf
    PortProperty,  // one of the eight named settings of the port node above the leaf
    None,          // nothing answers (a leaf outside any device): configuration error
};

// Locks (all CriticalSection, taken through CReadLock/CWriteLock):
//   item lock:  the item registry and the rates; every call on a client item runs under it.
//   cache lock: the cache entries and the static value.
//   node lock:  the channel reference (channel moves are serialised by it).
// Lock order: node lock -> scanner lock -> channel locks; channel lock -> tree lock -> item lock
// -> cache lock. Values are handed to items under the item lock before the cache lock is taken.
// The client count, request and release times belong to the scanner and change only under the
// scanner lock; counts, rates and flags that the scanner's statistics read are atomics, so the
// statistics never wait for an item lock.
//
// The tag is also the device layer's view of the item (PlcTag): the PLC address is taken from the
// leaf when the tag is made; read results arrive raw through PlcTag::SetValueFromDevice and pass
// the read conversion before they are stored.
class COPCTag : public RefCounted,
                public LeafDeletionListener,
                public PlcTag,
                private CountedInstance<COPCTag> {
  public:
    // Made by the scanner for a resolved leaf; the tag keeps the path (and so the leaf) alive and
    // registers for the leaf's deletion. Tags are keyed by item ID alone: the access path is not
    // kept.
    static HRESULT Create(COPCScanner* scanner, std::u16string_view itemId, NodePath path,
                          ComPtr<COPCTag>& out);

    const std::u16string& GetItemID() const noexcept { return m_itemId; }
    const NodePath& GetPath() const noexcept { return m_path; }
    COPCMemoryLeaf* GetLeaf() const noexcept;
    TagSource GetSource() const noexcept { return m_source; }
    // The device the item belongs to (the first device node on its path), null when none.
    const std::shared_ptr<DeviceSettings>& GetDeviceSettings() const noexcept { return m_device; }
    // The device name, empty for an item of no device.
    const std::u16string& GetDeviceName() const noexcept;
    COPCScanner* GetScanner() const noexcept { return m_scanner.Get(); }

    // --- client items ---
    // S_FALSE when the item is already registered for the key (nothing changes).
    HRESULT AddItem(IOPCTagClient* item, DWORD key);
    // S_FALSE when the item is not registered for the key.
    HRESULT RemoveItem(IOPCTagClient* item, DWORD key);
    HRESULT SetItemRate(IOPCTagClient* item, DWORD key, DWORD rate);
    // Calls OnTagChanged on every registered item of every key.
    void NotifyItems();
    // Minimum update rate over the registered items; INFINITE when there are none.
    DWORD GetRate() const noexcept { return m_rate.load(std::memory_order_relaxed); }
    std::vector<DWORD> GetKeys() const;
    bool HasItems() const;
    LONG GetForegroundCount() const noexcept {
        return m_foreground.load(std::memory_order_relaxed);
    }
    LONG GetBackgroundCount() const noexcept {
        return m_background.load(std::memory_order_relaxed);
    }
    ComPtr<COPCChannel> GetChannel() const;

    // --- the cache ---
    // As the OPC DA cache read asks: OPC_E_BADRIGHTS when the key is not readable; the static
    // value for key 0; else a copy of the entry; without an entry E_FAIL, quality BAD.
    HRESULT GetCachedValue(DWORD key, FILETIME* updateTime, FILETIME* valueTime, WORD* quality,
                           VARIANT* value, HRESULT* result);
    // Key 0: the override when set; else twice the key's registered rate; INFINITE without one.
    DWORD GetMaxAge(DWORD key) const;
    bool IsExpired(DWORD key) const;
    // Milliseconds until the key's value expires; 0 once expired.
    ULONGLONG GetTimeToExpiry(DWORD key) const;
    void SetMaxAgeOverride(DWORD ms) noexcept { m_maxAgeOverride.store(ms); }
    // The quality of key 0's entry; false without an entry.
    bool GetValueQuality(WORD* quality) const;

    // Stores one read result and hands it to the key's items first. A failure with GOOD
    // quality becomes an entry without value: quality BAD, value time 0, E_UNEXPECTED; the items
    // get that same entry.
    void UpdateCache(DWORD key, const FILETIME& updateTime, const FILETIME& valueTime, WORD quality,
                     const VARIANT* value, HRESULT result);
    // UpdateCache when the key is readable; OPC_E_BADRIGHTS (quality BAD) when it is not;
    // nothing when the rights cannot be had.
    void SetValueFromDevice(DWORD key, const FILETIME& updateTime, const FILETIME& valueTime,
                            WORD quality, const VARIANT* value, HRESULT result);
    // For readers: passes a raw value through the read conversion and stores it with
    // SetValueFromDevice. A value that does not convert is stored as quality BAD with the
    // conversion's error.
    void StoreReadResult(DWORD key, const FILETIME& updateTime, const FILETIME& valueTime,
                         WORD quality, const VARIANT* rawValue, HRESULT result);

    // --- device reads and writes ---
    // Whether the device layer reads this key (key 0 of a PLC item); every other key is read by
    // ReadDevice.
    bool IsDeviceKey(DWORD key) const noexcept { return key == 0 && m_source == TagSource::Device; }
    // Reads a key from the sources the tag answers itself (raw; see ConvertRead). S_FALSE and
    // nothing for a deleted tag and for a device key; S_OK otherwise, with the quality saying
    // how the read went.
    HRESULT ReadDevice(DWORD key, WORD* quality, FILETIME* timestamp, VARIANT* value);
    // Raw to engineering units (key 0 with a conversion, not static), then to the key's
    // canonical type.
    HRESULT ConvertRead(DWORD key, VARIANT* value) const;
    // Engineering units to raw (key 0, with a conversion, neither simulated nor static), then to
    // the key's device data type; a static item's key 0 to its canonical type instead, as the
    // server holds that value in engineering units. out is written only on success.
    HRESULT ConvertWrite(DWORD key, const VARIANT* in, VARIANT* out) const;
    // Key 0's engineering units to raw units when the item has a conversion and is neither
    // simulated nor static; else a copy. out is written only on success.
    HRESULT ConvertToRaw(const VARIANT* in, VARIANT* out) const;
    // A client value (engineering units) changed to key 0's canonical type, for the cache.
    HRESULT ConvertToCanonical(VARIANT* value) const;
    // Writes one value that the tag takes itself (static, simulated, counters); S_FALSE and
    // nothing for a deleted tag and for a device key (the scanner's write dispatch sends those
    // to the device layer). value is as ConvertWrite made it.
    HRESULT WriteDevice(DWORD key, const VARIANT* value);

    // --- types and rights of a key ---
    // Key 0's rights and types are the leaf's, taken when the tag is made (they are asked on
    // every read, and a leaf answers only under the process-wide tree lock). Key 0: the leaf's
    // rights; keys 2, 3, 4: the leaf's AND the property's (the leaf's alone
    // when it has no such property); 5002 and 5008: readable; other keys: the property's, or
    // OPC_E_INVALID_PID.
    HRESULT GetAccessRights(DWORD key, DWORD* rights) const;
    VARTYPE GetCanonicalType(DWORD key) const;
    VARTYPE GetDeviceType(DWORD key) const;
    // S_OK when a client may ask for `requested` for key 0 under the tag's strictness.
    HRESULT IsTypeAcceptable(VARTYPE requested) const;

    // --- used by the scanner only (under the scanner lock) ---
    LONG AdjustClientCount(LONG delta);
    LONG GetClientCount() const noexcept { return m_clientCount.load(std::memory_order_relaxed); }
    ULONGLONG GetRequestTime() const noexcept { return m_requestTime; }
    ULONGLONG GetReleaseTime() const noexcept { return m_releaseTime; }
    // The leaf was deleted: the tag is never handed out again and reports BAD configuration
    // error (0x04) to its items.
    void MarkDeleted();
    bool IsDeleted() const noexcept { return m_deleted.load(std::memory_order_acquire); }
    // The scanner is shutting down: leave the channel and let the scanner go.
    void DetachFromScanner();

    void OnLeafDeleted(COPCMemoryLeaf* leaf) override;

    // --- PlcTag ---
    std::shared_ptr<DeviceSettings> PlcDevice() const override { return m_device; }
    DWORD PlcObjectKind() const override { return m_plc.kind; }
    DWORD PlcObjectIndex() const override { return m_plc.index; }
    WORD PlcObjectCount() const override { return m_plc.count; }
    WORD PlcTextLength() const override { return m_plc.textLength; }
    LONG PlcArrayLowerBound() const override { return m_plc.lowerBound; }
    VARTYPE DeviceDataType() const override { return GetDeviceType(0); }
    VARTYPE CanonicalDataType() const override { return GetCanonicalType(0); }
    DWORD AccessRights(DWORD key) const override;
    std::u16string ItemName() const override { return m_itemId; }
    HRESULT ChangeValueType(VARIANT* destination, const VARIANT* source,
                            VARTYPE type) const override;
    // A raw read result of the device layer: counts one device read ("TagDeviceReads"), then
    // StoreReadResult.
    HRESULT SetValueFromDevice(DWORD key, const FILETIME& updateTime,
                               const FILETIME& valueTimeStamp, WORD quality, const VARIANT& value,
                               HRESULT result) override;

    COPCTag(COPCScanner* scanner, std::u16string_view itemId, NodePath path);

  protected:
    ~COPCTag() override;

  private:
    struct Registration {
        DWORD key;
        DWORD rate;  // the item's update rate as last told
        IOPCTagClient* item;
    };
    // Cache lock: what few tags have, made when the first of them is needed.
    struct Rare {
        CVariant staticValue;
        std::vector<std::pair<DWORD, TagCacheEntry>> entries;  // the keys other than 0
    };

    void ReadLeafSettings();
    // The port settings above the leaf, asked of the tree (only port properties need them).
    std::shared_ptr<PortSettings> FindPortSettings() const;
    // Whether key 0's conversion applies to reads (raw values from the device or a signal) and
    // to writes (raw values to the device). A static item holds engineering units: neither.
    bool ReadsRaw() const noexcept;
    bool WritesRaw() const noexcept;
    // Under the item lock.
    Registration* FindRegistration(IOPCTagClient* item, DWORD key);
    // The key's entry rate: the minimum over its registrations (INFINITE without one).
    DWORD KeyRateLocked(DWORD key) const;
    // Recomputes the tag's rate (and key 0's) from the registrations.
    void RecomputeRatesLocked();
    // Brings the channel in line with the registry: the channel of the tag's device and rate
    // holding one pair per key; no channel when the tag has no items.
    void AssignChannel();
    // Under the node lock.
    void LeaveChannelLocked();
    HRESULT JoinChannelLocked(const std::vector<DWORD>& keys, DWORD rate);
    TagCacheEntry* FindCacheLocked(DWORD key);
    const TagCacheEntry* FindCacheLocked(DWORD key) const;
    // Under the cache lock: the static value when the tag has one of a non-empty type, else null.
    const VARIANT* StaticValueLocked() const noexcept;
    // Under the cache lock; throws std::bad_alloc.
    Rare& RareLocked();
    ULONGLONG UpdateTimeOf(DWORD key) const;
    // Keys 2, 3 and 4 of an item without such a property: the value, quality and time stamp of
    // key 0's cache entry.
    HRESULT ReadStandardProperty(DWORD key, VARIANT* value, WORD* quality);

    // What every value update reads, kept together at the front so that an update touches few
    // cache lines: a channel walks a thousand tags per cycle, none of them in cache. Colder
    // fields fill the gaps.
    ComPtr<COPCConversion> m_conversion;
    ComPtr<COPCSignalHolder> m_signal;
    TagSource m_source = TagSource::None;
    std::atomic<bool> m_deleted{false};
    bool m_hasValue = false;  // cache lock: m_value holds an entry
    BYTE m_portProperty = 0;  // index into PortSettings::kPropertyNames
    VARTYPE m_canonical0 = VT_EMPTY;
    VARTYPE m_deviceType0 = VT_EMPTY;
    DWORD m_rights0 = 0;
    mutable CriticalSection m_itemLock;
    mutable CriticalSection m_cacheLock;
    LONG m_strictness;
    SmallVector<Registration, 1> m_registry;  // item lock; most tags have one item
    TagCacheEntry m_value;                    // cache lock: key 0

    std::atomic<DWORD> m_rate{INFINITE};
    std::atomic<DWORD> m_rate0{INFINITE};  // key 0's entry rate, for expiry without the item lock
    std::atomic<LONG> m_foreground{0};
    std::atomic<LONG> m_background{0};
    std::unique_ptr<Rare> m_rare;  // cache lock

    ComPtr<COPCScanner> m_scanner;
    const std::u16string m_itemId;
    const NodePath m_path;  // ends with the leaf, which it keeps alive
    std::shared_ptr<DeviceSettings> m_device;
    struct PlcAddress {
        DWORD kind = 0;
        DWORD index = 0;
        WORD count = 0;
        WORD textLength = 0;
        LONG lowerBound = 0;
    } m_plc;

    mutable CriticalSection m_nodeLock;
    std::atomic<LONG> m_clientCount{0};
    std::atomic<DWORD> m_maxAgeOverride{0};
    ComPtr<COPCChannel> m_channel;        // node lock
    SmallVector<DWORD, 2> m_channelKeys;  // node lock: the keys added to m_channel
    ULONGLONG m_requestTime = 0;
    ULONGLONG m_releaseTime = 0;
    bool m_detached = false;  // node lock
};
