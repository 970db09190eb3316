// COPCTag: item registry, value cache, local reads and writes, conversions and channel moves.
#include "engine/tags/COPCTag.h"

#include <algorithm>

#include "common/out_of_memory.h"
#include "engine/address_space/COPCMemoryBranch.h"
#include "engine/address_space/COPCProperty.h"
#include "engine/counters/COPCCounterLeaf.h"
#include "engine/counters/tag_counters.h"
#include "engine/tags/COPCChannel.h"
#include "engine/tags/COPCScanner.h"
#include "engine/tags/IOPCTagClient.h"
#include "engine/values/COPCConversion.h"
#include "engine/values/COPCSignalHolder.h"
#include "engine/values/value_types.h"
#include "platform/oleaut/variant_time.h"
#include "platform/opc/opc_errors.h"
#include "platform/opc/opcda.h"
#include "platform/win32/clock.h"
#include "plc/DeviceSettings.h"
#include "plc/PortSettings.h"

namespace {

// Times in this code are FILETIME counts held as 64-bit numbers, in units of 100 ns. Zero is kept
// apart as "no time": an update time of 0 means never updated, a value time of 0 means no usable
// value.
ULONGLONG Now() {
    return CurrentClock().SystemTime();
}

FILETIME ToFileTime(ULONGLONG t) {
    return UInt64ToFileTime(t);
}

// Only the two main quality bits are compared, so a good quality with a substatus still counts:
// 0xD8 (local override) masked with 0xC0 gives 0xC0.
bool IsGood(WORD quality) {
    return (quality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD;
}

// Stands in wherever a caller has no value, so that items and cache entries can be handed a
// VARIANT reference without a null check.
const VARIANT& EmptyVariant() {
    static const CVariant empty;
    return empty;
}

// 2 x rate, kept below INFINITE so that a doubled rate never means "no maximum age".
DWORD DoubleRate(DWORD rate) {
    if (rate == INFINITE) return INFINITE;
    // The product is formed in 64 bits. A rate of 0x80000000 gives 0x100000000 and is cut to
    // 0xFFFFFFFE, where 32-bit arithmetic would wrap to 0 and make the tag expire at once.
    ULONGLONG doubled = 2ull * rate;
    return doubled >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(doubled);
}

DWORD ChannelRate(DWORD rate) {
    return std::max(rate, COPCChannel::kMinimumRate);
}

// The path grew one node at a time while it was resolved; the tag keeps it for its whole life.
NodePath ExactFit(NodePath path) {
    path.shrink_to_fit();
    return path;
}

}  // namespace

// A null scanner is allowed: the strictness falls back to the default, and AssignChannel then
// leaves the tag without a channel. The strictness is copied here, so a later change in the
// scanner does not reach an existing tag.
COPCTag::COPCTag(COPCScanner* scanner, std::u16string_view itemId, NodePath path)
    : m_strictness(scanner ? scanner->GetConversionStrictness() : kDefaultConversionStrictness),
      m_scanner(scanner),
      m_itemId(itemId),
      m_path(ExactFit(std::move(path))) {
    ReadLeafSettings();
}

COPCTag::~COPCTag() {
    // First, so that a deletion of the leaf can no longer reach this tag.
    GetLeaf()->RemoveDeletionListener(this);
}

HRESULT COPCTag::Create(COPCScanner* scanner, std::u16string_view itemId, NodePath path,
                        ComPtr<COPCTag>& out) {
    // The constructor already dereferences the last node as a leaf while reading its settings, so
    // the path has to be checked before the tag is made.
    if (path.empty() || !path.back() || !path.back()->IsLeaf()) return E_INVALIDARG;
    HRESULT hr = CreateRefCounted(out, scanner, itemId, std::move(path));
    if (FAILED(hr)) return NoteIfOutOfMemory(hr);
    // Registered only once the tag exists, because a constructor could not return the failure.
    // When it fails the reference is dropped, and the caller gets an error and no tag.
    hr = out->GetLeaf()->AddDeletionListener(out.Get());
    if (FAILED(hr)) out.Reset();
    return NoteIfOutOfMemory(hr);
}

// Copies what the leaf and its branches say into the tag, so that later reads and writes of key 0
// need neither the tree lock nor a walk of the path. It runs from the constructor, before another
// thread can know the tag, which is why RareLocked may be called here without the cache lock.
void COPCTag::ReadLeafSettings() {
    CReadLock tree(COPCMemoryNode::TreeLock());
    COPCMemoryLeaf* leaf = GetLeaf();
    for (const auto& node : m_path) {
        COPCMemoryBranch* branch = node->AsBranch();
        // The first branch in path order that has device settings wins; a further one deeper down
        // is ignored.
        if (branch && !m_device) m_device = branch->GetDeviceSettings();
    }
    m_rights0 = leaf->GetAccessRights();
    m_canonical0 = leaf->GetCanonicalDataType();
    m_deviceType0 = leaf->GetDeviceDataType();
    m_plc.kind = static_cast<DWORD>(leaf->GetObjectKind());
    m_plc.index = static_cast<DWORD>(leaf->GetObjectAddress());
    m_plc.count = leaf->GetObjectCount();
    m_plc.textLength = leaf->GetTextLength();
    m_plc.lowerBound = leaf->GetArrayLowerBound();
    if (leaf->GetUseConversion()) m_conversion = leaf->GetConversion();
    m_signal = leaf->GetSimulation();
    // The order of these tests decides where key 0 is read and written. A leaf below a device that
    // also has an initial value becomes Static and is answered by the server itself; one with both
    // an initial value and a simulation is Static too. Device and port are considered only when
    // none of the earlier sources applies.
    if (dynamic_cast<COPCCounterLeaf*>(leaf)) {
        m_source = TagSource::Counter;
    } else if (leaf->HasInitialValue()) {
        m_source = TagSource::Static;
        // This creates the Rare block for a static tag. ReadDevice and WriteDevice dereference
        // m_rare for static tags without a test and depend on it.
        leaf->GetHeldValue(&RareLocked().staticValue);
    } else if (m_signal) {
        m_source = TagSource::Simulated;
    } else if (m_device) {
        m_source = TagSource::Device;
    } else if (FindPortSettings()) {
        const std::u16string name = leaf->GetName();
        for (BYTE i = 0; i < PortSettings::kPropertyCount; ++i) {
            if (name == PortSettings::kPropertyNames[i]) {
                m_source = TagSource::PortProperty;
                m_portProperty = i;
            }
        }
    }
}

// Looked up again on each port property read instead of being kept as a member; the returned
// shared pointer keeps the settings alive while the caller uses them.
std::shared_ptr<PortSettings> COPCTag::FindPortSettings() const {
    for (const auto& node : m_path) {
        COPCMemoryBranch* branch = node->AsBranch();
        if (!branch) continue;
        if (auto port = branch->GetPortSettings()) return port;
    }
    return nullptr;
}

COPCMemoryLeaf* COPCTag::GetLeaf() const noexcept {
    return m_path.back()->AsLeaf();
}

const std::u16string& COPCTag::GetDeviceName() const noexcept {
    static const std::u16string none;
    return m_device ? m_device->Name : none;
}

// --- client items ---

// The registry is one flat list of (key, item, rate) registrations: most tags have one item, and
// a key's entry rate is the minimum over its registrations.

COPCTag::Registration* COPCTag::FindRegistration(IOPCTagClient* item, DWORD key) {
    for (auto& r : m_registry) {
        if (r.key == key && r.item == item) return &r;
    }
    return nullptr;
}

// INFINITE means that no item registered the key. DoubleRate passes it on unchanged, so such a key
// gets the longest maximum age.
DWORD COPCTag::KeyRateLocked(DWORD key) const {
    DWORD rate = INFINITE;
    for (const auto& r : m_registry) {
        if (r.key == key) rate = std::min(rate, r.rate);
    }
    return rate;
}

// Two minima are published. With key 0 registered at 1000 ms and another key at 250 ms, m_rate
// becomes 250 and picks the channel, while m_rate0 stays 1000 and sets the maximum age of key 0.
// They are atomics so that readers need no item lock. To be called after each change of the
// registry, under the item lock.
void COPCTag::RecomputeRatesLocked() {
    DWORD rate = INFINITE;
    for (const auto& r : m_registry) rate = std::min(rate, r.rate);
    m_rate.store(rate, std::memory_order_relaxed);
    m_rate0.store(KeyRateLocked(0), std::memory_order_relaxed);
}

HRESULT COPCTag::AddItem(IOPCTagClient* item, DWORD key) {
    if (!item) return E_INVALIDARG;
    bool hadItems = false;
    HRESULT hr = GuardOutOfMemory([&]() -> HRESULT {
        CWriteLock lock(m_itemLock);
        hadItems = !m_registry.empty();
        // A second registration of the same item and key changes neither the rates nor the
        // foreground and background counts, and the S_FALSE ends AddItem before any channel work.
        if (FindRegistration(item, key)) return S_FALSE;
        m_registry.push_back(Registration{key, item->GetUpdateRate(), item});
        RecomputeRatesLocked();
        if (item->IsBackground()) m_background.fetch_add(1, std::memory_order_relaxed);
        if (item->IsForeground()) m_foreground.fetch_add(1, std::memory_order_relaxed);
        return S_OK;
    });
    if (hr != S_OK) return hr;
    // Called after the item lock is released: AssignChannel takes the node lock first and the item
    // lock inside it, so calling it with the item lock held would reverse that order.
    AssignChannel();

    // A later item gets what the cache answers at once, also its failure while no read has
    // stored an entry yet; the first item waits for the first read.
    if (!hadItems) return S_OK;
    FILETIME updateTime, valueTime;
    WORD quality = 0;
    CVariant value;
    HRESULT result = S_OK;
    GetCachedValue(key, &updateTime, &valueTime, &quality, &value, &result);
    // A value time of 0 marks an answer without a value worth handing on (no rights, or a
    // failure that claimed good quality).
    if (FileTimeToUInt64(valueTime) == 0) return S_OK;
    CWriteLock lock(m_itemLock);
    // The item lock was free in between, so the item may have been removed meanwhile. Looking it
    // up again under the lock keeps a removed registration from being called.
    if (FindRegistration(item, key))
        item->DeliverValue(result, updateTime, valueTime, quality, value);
    return S_OK;
}

// Deliveries run under the item lock taken here, so once this returns no delivery for the removed
// registration is in progress or can start. The item must answer IsBackground and IsForeground as
// it did in AddItem, or the two counts drift.
HRESULT COPCTag::RemoveItem(IOPCTagClient* item, DWORD key) {
    {
        CWriteLock lock(m_itemLock);
        Registration* r = FindRegistration(item, key);
        if (!r) return S_FALSE;
        m_registry.erase(r);
        if (item->IsBackground()) m_background.fetch_sub(1, std::memory_order_relaxed);
        if (item->IsForeground()) m_foreground.fetch_sub(1, std::memory_order_relaxed);
        // Entry rates are recomputed from what the remaining items answer now.
        for (auto& other : m_registry) other.rate = other.item->GetUpdateRate();
        RecomputeRatesLocked();
    }
    // The remaining items may need a slower channel, or none: after the 100 ms item leaves a tag
    // that also has a 1000 ms item, the tag moves to the 1000 ms channel. With no item left it
    // leaves its channel.
    AssignChannel();
    return S_OK;
}

HRESULT COPCTag::SetItemRate(IOPCTagClient* item, DWORD key, DWORD rate) {
    (void)key;  // an item's rate is one for every key it registered
    {
        CWriteLock lock(m_itemLock);
        bool found = false;
        for (auto& r : m_registry) {
            // No early exit: an item registered for several keys has one registration for each,
            // and all of them must take the new rate.
            if (r.item != item) continue;
            found = true;
            r.rate = rate;
        }
        if (!found) return S_FALSE;
        RecomputeRatesLocked();
    }
    AssignChannel();
    return S_OK;
}

void COPCTag::NotifyItems() {
    CWriteLock lock(m_itemLock);
    for (const auto& r : m_registry) r.item->OnTagChanged();
}

// Each key appears once, in order of first registration: two items on key 0 and one on key 2 give
// 0, 2.
std::vector<DWORD> COPCTag::GetKeys() const {
    CReadLock lock(m_itemLock);
    std::vector<DWORD> keys;
    for (const auto& r : m_registry) {
        if (std::find(keys.begin(), keys.end(), r.key) == keys.end()) keys.push_back(r.key);
    }
    return keys;
}

bool COPCTag::HasItems() const {
    CReadLock lock(m_itemLock);
    return !m_registry.empty();
}

ComPtr<COPCChannel> COPCTag::GetChannel() const {
    CReadLock lock(m_nodeLock);
    return m_channel;
}

// --- channel ---

void COPCTag::AssignChannel() {
    // Brings channel membership in line with the registry. The node lock is held throughout, so
    // moves of one tag do not overlap. Keys and rate are read one after the other and may straddle
    // a registry change, but whoever made that change calls AssignChannel afterwards and waits
    // here, so the last run sees the final state.
    CWriteLock node(m_nodeLock);
    if (m_detached || !m_scanner) return;
    std::vector<DWORD> keys;
    DWORD rate = INFINITE;
    try {
        keys = GetKeys();
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory();
        // Without the key list nothing can be compared, so the tag stays in the channel it has
        // until the next call.
        return;
    }
    rate = GetRate();
    if (keys.empty()) {
        LeaveChannelLocked();
        return;
    }
    // The tag moves when it has no channel, when its channel closed or when the rate differs. The
    // wanted rate is raised to kMinimumRate before the comparison, so that a request below that
    // floor does not look like a change on each call. An INFINITE rate alone does not move a tag
    // that already has a channel.
    if (!m_channel || (rate != INFINITE && m_channel->GetRate() != ChannelRate(rate)) ||
        m_channel->IsClosed()) {
        LeaveChannelLocked();
        JoinChannelLocked(keys, rate);
        return;
    }
    // Same channel: add the new keys, take out the ones that went.
    for (DWORD key : keys) {
        if (std::find(m_channelKeys.begin(), m_channelKeys.end(), key) != m_channelKeys.end())
            continue;
        if (!m_channel->AddTag(this, key)) {  // closed meanwhile: move as a whole
            LeaveChannelLocked();
            JoinChannelLocked(keys, rate);
            return;
        }
        m_channelKeys.push_back(key);
    }
    for (auto it = m_channelKeys.begin(); it != m_channelKeys.end();) {
        if (std::find(keys.begin(), keys.end(), *it) == keys.end()) {
            m_channel->RemoveTag(this, *it);
            it = m_channelKeys.erase(it);
        } else {
            ++it;
        }
    }
}

// Removes exactly the keys recorded in m_channelKeys, so that list must match what the channel
// accepted, also after a join that stopped halfway.
void COPCTag::LeaveChannelLocked() {
    if (m_channel) {
        for (DWORD key : m_channelKeys) m_channel->RemoveTag(this, key);
    }
    m_channelKeys.clear();
    m_channel.Reset();
}

HRESULT COPCTag::JoinChannelLocked(const std::vector<DWORD>& keys, DWORD rate) {
    // Tags share a channel by device and rate: at 500 ms a tag without a device asks for
    // "$$Default@500", a tag of device PLC1 for "PLC1@500".
    const std::u16string channelKey = COPCScanner::ChannelKey(GetDeviceName(), rate);
    // A channel may close between the scanner handing it out and the first AddTag; then ask again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        ComPtr<COPCChannel> channel;
        HRESULT hr = m_scanner->GetChannel(channelKey, rate, channel);
        if (FAILED(hr)) return hr;
        bool added = true;
        for (DWORD key : keys) {
            if (!channel->AddTag(this, key)) {
                added = false;
                break;
            }
            m_channelKeys.push_back(key);
        }
        // Set before the success test on purpose: when AddTag refused a later key,
        // LeaveChannelLocked needs the channel to take the already added keys out again before the
        // next attempt.
        m_channel = channel;
        if (added) return S_OK;
        LeaveChannelLocked();
    }
    // After eight refused attempts the tag is left with no channel and no channel keys; the next
    // AssignChannel finds m_channel null and tries again.
    return E_FAIL;
}

// Final: once m_detached is set, AssignChannel returns at once, so items that are still added or
// removed cannot bring the tag back into a channel. Both run under the node lock, so a move in
// progress finishes first.
void COPCTag::DetachFromScanner() {
    CWriteLock node(m_nodeLock);
    LeaveChannelLocked();
    m_detached = true;
}

// --- cache ---

TagCacheEntry* COPCTag::FindCacheLocked(DWORD key) {
    if (key == 0) return m_hasValue ? &m_value : nullptr;
    if (!m_rare) return nullptr;
    for (auto& [k, entry] : m_rare->entries) {
        if (k == key) return &entry;
    }
    return nullptr;
}

const TagCacheEntry* COPCTag::FindCacheLocked(DWORD key) const {
    return const_cast<COPCTag*>(this)->FindCacheLocked(key);
}

// A held value of type VT_EMPTY counts as none, and the callers then go on to the cache entry.
const VARIANT* COPCTag::StaticValueLocked() const noexcept {
    return m_rare && m_rare->staticValue.vt != VT_EMPTY ? &m_rare->staticValue : nullptr;
}

COPCTag::Rare& COPCTag::RareLocked() {
    if (!m_rare) m_rare = std::make_unique<Rare>();
    return *m_rare;
}

// Answers without touching a device. Rights come first, then the held value of a static tag for
// key 0, then the cache entry. The return value and *result are the same except when an argument
// is null.
HRESULT COPCTag::GetCachedValue(DWORD key, FILETIME* updateTime, FILETIME* valueTime, WORD* quality,
                                VARIANT* value, HRESULT* result) {
    if (!updateTime || !valueTime || !quality || !value || !result) return E_INVALIDARG;
    VariantClear(value);
    const ULONGLONG now = Now();
    DWORD rights = 0;
    HRESULT hr = GetAccessRights(key, &rights);
    if (FAILED(hr) || !(rights & OPC_READABLE)) {
        *updateTime = *valueTime = ToFileTime(0);
        *quality = OPC_QUALITY_BAD;
        *result = FAILED(hr) ? hr : OPC_E_BADRIGHTS;
        return *result;
    }
    CReadLock lock(m_cacheLock);
    if (const VARIANT* fixed = key == 0 ? StaticValueLocked() : nullptr) {
        *updateTime = *valueTime = ToFileTime(now);
        *quality = OPC_QUALITY_GOOD;
        *result = VariantCopy(value, fixed);
        return *result;
    }
    const TagCacheEntry* entry = FindCacheLocked(key);
    // Nothing read yet: the update time is 0, but the value time is the present. That differs from
    // the missing rights case above, where both are 0, and it is what lets AddItem hand this
    // failure to a new item while it keeps the other back.
    if (!entry) {
        *updateTime = ToFileTime(0);
        *valueTime = ToFileTime(now);
        *quality = OPC_QUALITY_BAD;
        *result = E_FAIL;
        return *result;
    }
    *updateTime = ToFileTime(entry->updateTime);
    *valueTime = ToFileTime(entry->valueTime);
    *quality = entry->quality;
    *result = entry->result;
    // For a failed entry the value stays VT_EMPTY, as cleared at the top.
    if (SUCCEEDED(entry->result)) {
        HRESULT copied = VariantCopy(value, &entry->value);
        if (FAILED(copied)) *result = NoteIfOutOfMemory(copied);
    }
    return *result;
}

ULONGLONG COPCTag::UpdateTimeOf(DWORD key) const {
    CReadLock lock(m_cacheLock);
    const TagCacheEntry* entry = FindCacheLocked(key);
    return entry ? entry->updateTime : 0;
}

// An override applies to key 0 only, and 0 means that none is set. Key 0 is answered from atomics
// without a lock; other keys search the registry under the item lock, so this must not be called
// from code that already holds that lock for writing.
DWORD COPCTag::GetMaxAge(DWORD key) const {
    const DWORD override = m_maxAgeOverride.load(std::memory_order_relaxed);
    if (key == 0 && override != 0) return override;
    if (key == 0) return DoubleRate(m_rate0.load(std::memory_order_relaxed));
    CReadLock lock(m_itemLock);
    return DoubleRate(KeyRateLocked(key));
}

bool COPCTag::IsExpired(DWORD key) const {
    const ULONGLONG updated = UpdateTimeOf(key);
    if (updated == 0) return true;
    // The limit itself counts as expired. With items at 500 ms and no override the maximum age is
    // 1000 ms, so a value updated at T is still fresh at T + 999 ms and expired at T + 1000 ms.
    return updated + GetMaxAge(key) * kFileTimeUnitsPerMs <= Now();
}

ULONGLONG COPCTag::GetTimeToExpiry(DWORD key) const {
    const ULONGLONG updated = UpdateTimeOf(key);
    if (updated == 0) return 0;
    const ULONGLONG expiry = updated + GetMaxAge(key) * kFileTimeUnitsPerMs;
    const ULONGLONG now = Now();
    // Rounded down to whole milliseconds: 1.5 ms left gives 1, and 0.5 ms left gives 0 although
    // IsExpired still says false.
    return expiry > now ? (expiry - now) / kFileTimeUnitsPerMs : 0;
}

bool COPCTag::GetValueQuality(WORD* quality) const {
    CReadLock lock(m_cacheLock);
    const TagCacheEntry* entry = FindCacheLocked(0);
    if (!entry) return false;
    *quality = entry->quality;
    return true;
}

// The last step for each result, whether from a device, a local read or a deletion. It settles the
// final quality and value, hands them to the items of the key under the item lock, and then stores
// them under the cache lock. The two locks are taken one after the other, not nested, and an item
// called here still finds the previous entry in the cache.
void COPCTag::UpdateCache(DWORD key, const FILETIME& updateTime, const FILETIME& valueTime,
                          WORD quality, const VARIANT* value, HRESULT result) {
    tag_counters::AddCacheUpdate();
    FILETIME storedTime = valueTime;
    if (!value) value = &EmptyVariant();
    // A failure that claims a good value carries no value worth keeping.
    if (FAILED(result) && IsGood(quality)) {
        storedTime = ToFileTime(0);
        quality = OPC_QUALITY_BAD;
        value = &EmptyVariant();
        // The caller's error code is replaced too: E_FAIL with good quality reaches the items as
        // E_UNEXPECTED with bad quality, while E_FAIL with bad quality passes unchanged.
        result = E_UNEXPECTED;
    }
    {
        CWriteLock lock(m_itemLock);
        for (const Registration& r : m_registry) {
            if (r.key == key) r.item->DeliverValue(result, updateTime, storedTime, quality, *value);
        }
    }
    CWriteLock lock(m_cacheLock);
    TagCacheEntry* entry = FindCacheLocked(key);
    if (!entry && key == 0) {
        m_hasValue = true;
        entry = &m_value;
    } else if (!entry) {
        try {
            RareLocked().entries.emplace_back(key, TagCacheEntry{});
        } catch (const std::bad_alloc&) {
            // The items already received the value above; only the cache goes without an entry for
            // this key.
            NoteOutOfMemory();
            return;
        }
        entry = &m_rare->entries.back().second;
    }
    entry->valueTime = FileTimeToUInt64(storedTime);
    entry->updateTime = FileTimeToUInt64(updateTime);
    entry->quality = quality;
    entry->result = result;
    HRESULT copied = entry->value.CopyFrom(value);
    // The times are already those of the new result, so the entry is marked bad with the copy's
    // error instead of passing for a good value.
    if (FAILED(copied)) {
        entry->result = NoteIfOutOfMemory(copied);
        entry->quality = OPC_QUALITY_BAD;
    }
}

// Puts the access rights between a result and the cache. A key that may not be read stores
// OPC_E_BADRIGHTS with value time 0 in place of the value, and a key whose rights cannot be found
// is dropped without an entry.
void COPCTag::SetValueFromDevice(DWORD key, const FILETIME& updateTime, const FILETIME& valueTime,
                                 WORD quality, const VARIANT* value, HRESULT result) {
    DWORD rights = 0;
    if (FAILED(GetAccessRights(key, &rights))) return;
    if (rights & OPC_READABLE) {
        UpdateCache(key, updateTime, valueTime, quality, value, result);
    } else {
        UpdateCache(key, updateTime, ToFileTime(0), OPC_QUALITY_BAD, nullptr, OPC_E_BADRIGHTS);
    }
}

void COPCTag::StoreReadResult(DWORD key, const FILETIME& updateTime, const FILETIME& valueTime,
                              WORD quality, const VARIANT* rawValue, HRESULT result) {
    const VARTYPE type = GetCanonicalType(key);
    // Scaling is needed even when the types agree: a VT_R4 raw value for a VT_R4 tag with a
    // conversion still has to go through it. Without a conversion only a differing type counts.
    // Failed and empty results have nothing to convert and go on as they are.
    const bool convert = SUCCEEDED(result) && rawValue && rawValue->vt != VT_EMPTY &&
                         ((key == 0 && ReadsRaw()) || (type != VT_EMPTY && rawValue->vt != type));
    if (!convert) {
        SetValueFromDevice(key, updateTime, valueTime, quality, rawValue, result);
        return;
    }
    CVariant value;
    // ConvertRead works in place and rawValue belongs to the caller, hence the copy.
    HRESULT hr = value.CopyFrom(rawValue);
    if (SUCCEEDED(hr)) hr = ConvertRead(key, &value);
    if (SUCCEEDED(hr)) {
        SetValueFromDevice(key, updateTime, valueTime, quality, &value, result);
    } else {
        // A value that cannot be converted is stored as bad with the conversion's error, so items
        // see the failure and not the unconverted raw value.
        SetValueFromDevice(key, updateTime, valueTime, OPC_QUALITY_BAD, nullptr,
                           NoteIfOutOfMemory(hr));
    }
}

// --- device reads and writes ---

HRESULT COPCTag::ReadStandardProperty(DWORD key, VARIANT* value, WORD* quality) {
    CReadLock lock(m_cacheLock);
    const TagCacheEntry* entry = FindCacheLocked(0);
    if (const VARIANT* fixed = key == OPC_PROP_VALUE ? StaticValueLocked() : nullptr)
        return VariantCopy(value, fixed);
    // Before the first read the call succeeds with an empty value; only the bad quality tells that
    // there is none.
    if (!entry) {
        *quality = OPC_QUALITY_BAD;
        return S_OK;
    }
    switch (key) {
        case OPC_PROP_VALUE:
            *quality = entry->quality;
            return VariantCopy(value, &entry->value);
        case OPC_PROP_QUALITY:
            value->vt = VT_I2;
            value->iVal = static_cast<SHORT>(entry->quality);
            return S_OK;
        // ReadDevice calls this for the value, quality and timestamp properties only, so what is
        // left here is the timestamp.
        default: {
            const FILETIME ft = ToFileTime(entry->valueTime);
            value->vt = VT_DATE;
            return FileTimeToVariantTime(&ft, &value->date) ? S_OK : E_FAIL;
        }
    }
}

HRESULT COPCTag::ReadDevice(DWORD key, WORD* quality, FILETIME* timestamp, VARIANT* value) {
    if (!quality || !timestamp || !value) return E_INVALIDARG;
    // S_FALSE tells the caller that this tag did not do the read: it is deleted, or the key
    // belongs to the device layer.
    if (IsDeleted() || IsDeviceKey(key)) return S_FALSE;
    VariantClear(value);
    const bool valueKey = key == 0 || key == OPC_PROP_VALUE;
    // Comes before the defaults below because the signal supplies its own time and quality.
    if (m_source == TagSource::Simulated && valueKey)
        return m_signal->ReadSignal(timestamp, quality, value);
    *timestamp = ToFileTime(Now());
    *quality = OPC_QUALITY_GOOD;
    if (m_source == TagSource::Static &&
        (valueKey || key == OPC_PROP_QUALITY || key == OPC_PROP_TIME)) {
        CReadLock lock(m_cacheLock);
        return VariantCopy(value, &m_rare->staticValue);  // made with the tag
    }
    switch (key) {
        case TAG_PROPERTY_CLIENT_COUNT:
            value->vt = VT_I4;
            value->lVal = GetClientCount();
            return S_OK;
        case TAG_PROPERTY_EXPIRED:
            value->vt = VT_BOOL;
            value->boolVal = IsExpired(0) ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        // Key 0 is no property; it leaves this switch and is read by its source below.
        case 0:
            break;
        default: {
            ComPtr<COPCProperty> property;
            // A property configured on the leaf goes before the built-in answer for the same ID.
            // GetCanonicalType searches in the same order, so value and type come from the same
            // place.
            if (GetLeaf()->FindProperty(key, property) == S_OK) return property->GetValue(value);
            if (key == OPC_PROP_VALUE || key == OPC_PROP_QUALITY || key == OPC_PROP_TIME)
                return ReadStandardProperty(key, value, quality);
            *quality = OPC_QUALITY_BAD;
            return OPC_E_INVALID_PID;
        }
    }
    switch (m_source) {
        case TagSource::Counter:
            return static_cast<COPCCounterLeaf*>(GetLeaf())->ReadValue(value);
        case TagSource::PortProperty:
            if (auto port = FindPortSettings())
                return port->GetPropertyValue(PortSettings::kPropertyNames[m_portProperty], value);
            // Without port settings on the path the property is answered like an item that has no
            // local source: the read succeeds and the configuration error is in the quality.
            [[fallthrough]];
        default:
            *quality = OPC_QUALITY_CONFIG_ERROR;
            return S_OK;
    }
}

bool COPCTag::ReadsRaw() const noexcept {
    return m_conversion && m_source != TagSource::Static;
}

// Differs from ReadsRaw for simulated tags: what their signal delivers is scaled on reading, but a
// written value goes to the signal unscaled. Static tags are scaled in neither direction.
bool COPCTag::WritesRaw() const noexcept {
    return m_conversion && m_source != TagSource::Simulated && m_source != TagSource::Static;
}

HRESULT COPCTag::ConvertRead(DWORD key, VARIANT* value) const {
    if (!value) return E_INVALIDARG;
    // Scaling comes before the type change, so the canonical type is applied to the EU value and
    // not to the raw one.
    if (key == 0 && ReadsRaw() && value->vt != VT_EMPTY) {
        CVariant eu;
        HRESULT hr = m_conversion->RawToEU(value, &eu);
        if (FAILED(hr)) return hr;
        eu.Detach(value);
    }
    const VARTYPE type = GetCanonicalType(key);
    if (type == VT_EMPTY || value->vt == type || value->vt == VT_EMPTY) return S_OK;
    return ChangeType(value, value, 0, type);
}

// The way back from ConvertRead: first EU to raw for key 0, then the type the target expects. It
// works on a copy, so the input is untouched and the output is set only when each step succeeded.
HRESULT COPCTag::ConvertWrite(DWORD key, const VARIANT* in, VARIANT* out) const {
    if (!in || !out) return E_INVALIDARG;
    CVariant value;
    HRESULT hr = value.CopyFrom(in);
    if (FAILED(hr)) return NoteIfOutOfMemory(hr);
    if (key == 0) {
        CVariant raw;
        if (FAILED(hr = ConvertToRaw(&value, &raw))) return hr;
        value = std::move(raw);
    }
    // A static item's value is held by the server itself, in its canonical type.
    const VARTYPE type =
        key == 0 && m_source == TagSource::Static ? GetCanonicalType(0) : GetDeviceType(key);
    if (type != VT_EMPTY && value.vt != type) {
        if (FAILED(hr = ChangeType(&value, &value, 0, type))) return hr;
    }
    return value.Detach(out);
}

HRESULT COPCTag::ConvertToRaw(const VARIANT* in, VARIANT* out) const {
    if (!in || !out) return E_INVALIDARG;
    if (WritesRaw()) {
        CVariant raw;
        HRESULT hr = m_conversion->EUToRaw(in, &raw);
        return FAILED(hr) ? hr : raw.Detach(out);
    }
    return NoteIfOutOfMemory(VariantCopy(out, in));
}

// Changes the type only. No scaling takes place, so the value must already be in EU terms.
HRESULT COPCTag::ConvertToCanonical(VARIANT* value) const {
    if (!value) return E_INVALIDARG;
    const VARTYPE type = GetCanonicalType(0);
    if (type == VT_EMPTY || value->vt == type) return S_OK;
    return ChangeType(value, value, 0, type);
}

HRESULT COPCTag::WriteDevice(DWORD key, const VARIANT* value) {
    if (!value) return E_INVALIDARG;
    if (IsDeleted() || IsDeviceKey(key)) return S_FALSE;
    if (key == TAG_PROPERTY_CLIENT_COUNT || key == TAG_PROPERTY_EXPIRED) return OPC_E_BADRIGHTS;
    if (key != 0) {
        ComPtr<COPCProperty> property;
        if (GetLeaf()->FindProperty(key, property) != S_OK) return OPC_E_INVALID_PID;
        // The property belongs to the shared address space, so its value is changed under the
        // tree's write lock.
        CWriteLock tree(COPCMemoryNode::TreeLock());
        return property->SetValue(value);
    }
    switch (m_source) {
        case TagSource::Static: {
            // The leaf goes first: if it refuses the value, the tag's own copy stays as it was and
            // reads keep returning the old value. The copy is what GetCachedValue and ReadDevice
            // answer from, so it has to follow each accepted write.
            HRESULT hr = GetLeaf()->SetHeldValue(value);
            if (FAILED(hr)) return hr;
            CWriteLock lock(m_cacheLock);
            return NoteIfOutOfMemory(m_rare->staticValue.CopyFrom(value));  // made with the tag
        }
        case TagSource::Simulated: {
            const FILETIME now = ToFileTime(Now());
            return m_signal->WriteSignal(now, OPC_QUALITY_GOOD, value);
        }
        case TagSource::Counter:
            return static_cast<COPCCounterLeaf*>(GetLeaf())->WriteValue(value);
        default:
            return OPC_E_BADRIGHTS;
    }
}

// --- types and rights ---

HRESULT COPCTag::GetAccessRights(DWORD key, DWORD* rights) const {
    if (!rights) return E_INVALIDARG;
    if (key == 0) {
        *rights = m_rights0;
        return S_OK;
    }
    if (key == TAG_PROPERTY_CLIENT_COUNT || key == TAG_PROPERTY_EXPIRED) {
        *rights = OPC_READABLE;
        return S_OK;
    }
    ComPtr<COPCProperty> property;
    const bool has = GetLeaf()->FindProperty(key, property) == S_OK;
    // These three follow the tag's own rights, and a property configured on the leaf can only
    // narrow them: rights 3 (read and write) with property rights 1 give 1. Without a property the
    // mask of all ones leaves the 3.
    if (key == OPC_PROP_VALUE || key == OPC_PROP_QUALITY || key == OPC_PROP_TIME) {
        *rights = m_rights0 & (has ? property->GetAccessRights() : ~0u);
        return S_OK;
    }
    if (!has) return OPC_E_INVALID_PID;
    *rights = property->GetAccessRights();
    return S_OK;
}

VARTYPE COPCTag::GetCanonicalType(DWORD key) const {
    switch (key) {
        case 0:
            return m_canonical0;
        case TAG_PROPERTY_CLIENT_COUNT:
            return VT_I4;
        case TAG_PROPERTY_EXPIRED:
            return VT_BOOL;
        default: {
            ComPtr<COPCProperty> property;
            if (GetLeaf()->FindProperty(key, property) == S_OK) return property->GetDataType();
            if (key == OPC_PROP_VALUE) return m_canonical0;
            if (key == OPC_PROP_QUALITY) return VT_I2;
            if (key == OPC_PROP_TIME) return VT_DATE;
            // VT_EMPTY means no fixed type; StoreReadResult, ConvertRead and ConvertWrite then
            // leave the value's type alone.
            return VT_EMPTY;
        }
    }
}

VARTYPE COPCTag::GetDeviceType(DWORD key) const {
    return key == 0 ? m_deviceType0 : GetCanonicalType(key);
}

HRESULT COPCTag::IsTypeAcceptable(VARTYPE requested) const {
    const VARTYPE canonical = GetCanonicalType(0);
    if (canonical == VT_EMPTY) return S_OK;
    // The leading :: is needed: inside the class the plain name finds this one-argument method and
    // hides the free function.
    return ::IsTypeAcceptable(canonical, requested, m_strictness) ? S_OK : S_FALSE;
}

// --- scanner side ---

LONG COPCTag::AdjustClientCount(LONG delta) {
    const LONG before = m_clientCount.fetch_add(delta, std::memory_order_relaxed);
    const LONG after = before + delta;
    if (before == 0 && after == 1) m_requestTime = Now();
    if (before == 1 && after == 0) m_releaseTime = Now();
    return after;
}

void COPCTag::MarkDeleted() {
    // Set before the items are told, so that a ReadDevice or WriteDevice made in response already
    // gets S_FALSE.
    m_deleted.store(true, std::memory_order_release);
    const FILETIME now = ToFileTime(Now());
    // Goes straight to UpdateCache, past the rights check in SetValueFromDevice, so that items of
    // a tag without read rights learn of the deletion too.
    UpdateCache(0, now, now, OPC_QUALITY_CONFIG_ERROR, nullptr, S_OK);
}

void COPCTag::OnLeafDeleted(COPCMemoryLeaf*) {
    MarkDeleted();
}

// --- PlcTag ---

DWORD COPCTag::AccessRights(DWORD key) const {
    DWORD rights = 0;
    // A key whose rights cannot be found, such as an unknown property ID, reports 0 and so can be
    // neither read nor written.
    return SUCCEEDED(GetAccessRights(key, &rights)) ? rights : 0;
}

HRESULT COPCTag::ChangeValueType(VARIANT* destination, const VARIANT* source, VARTYPE type) const {
    return ChangeType(destination, source, 0, type);
}

// Entry for the device layer. Unlike the overload that takes a pointer, which expects a finished
// value, this one takes the raw value by reference and sends it through StoreReadResult for
// scaling and type change. StoreReadResult passes pointers on, so it reaches the other overload
// and does not come back here.
HRESULT COPCTag::SetValueFromDevice(DWORD key, const FILETIME& updateTime,
                                    const FILETIME& valueTimeStamp, WORD quality,
                                    const VARIANT& value, HRESULT result) {
    // Only what the device layer reads counts as a device read; local reads come through
    // StoreReadResult directly.
    tag_counters::AddDeviceRead();
    StoreReadResult(key, updateTime, valueTimeStamp, quality, &value, result);
    return S_OK;
}
