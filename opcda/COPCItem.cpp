// COPCItem: the client's settings of one item and the change decision for its tag's values.
#include "opcda/COPCItem.h"

#include <cmath>
#include <thread>

#include "engine/address_space/COPCMemoryLeaf.h"
#include "engine/tags/COPCScanner.h"
#include "engine/tags/COPCTag.h"
#include "engine/values/COPCConversion.h"
#include "engine/values/value_types.h"
#include "opcda/COPCSubscriptionGroup.h"

namespace {

// Holds the last value a group took for one item and decides whether each update from the tag is a
// change worth sending. DeliverValue converts the update to the client's requested type, compares
// it with the kept value, stores it if it differs and then notifies the group. The group collects
// it through TakeChange or, with queueChanges, receives it at once through QueueChange. Settings
// and value fields share one spin lock, which the methods ending in Locked expect to be held
// already.
ULONGLONG ToTicks(const FILETIME& time) {
    // The cast must come before the shift, as the high part is only 32 bits wide. High 1 and low 2
    // give 4294967298.
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool IsGood(WORD quality) {
    // Only the main quality bits count, so a good quality with a substatus, such as 0xD8, is still
    // good.
    return (quality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD;
}

// The value as a double for the deadband; a missing value counts as 0.0. False for values that
// have no such reading (texts that do not parse, arrays).
bool AsDouble(const VARIANT& value, double* out) {
    if (value.vt == VT_EMPTY) {
        *out = 0.0;
        return true;
    }
    if (value.vt & VT_ARRAY) return false;
    CVariant number;
    if (FAILED(ChangeType(&number, &value, 0, VT_R8))) return false;
    *out = number.dblVal;
    return true;
}

}  // namespace

// The item's lock: held for a few field copies, so waiting threads spin and then yield.
class COPCItem::SpinGuard {
  public:
    explicit SpinGuard(std::atomic_flag& flag) : m_flag(flag) {
        while (m_flag.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~SpinGuard() { m_flag.clear(std::memory_order_release); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

  private:
    std::atomic_flag& m_flag;
};

COPCItem::COPCItem(COPCSubscriptionGroup* group, ComPtr<COPCTag> tag, OPCHANDLE server,
                   const OPCITEMDEF& definition, const ItemBehaviour& behaviour)
    : m_group(group),
      m_tag(std::move(tag)),
      m_accessPath(definition.szAccessPath && definition.szAccessPath[0]
                       ? std::make_unique<const std::u16string>(definition.szAccessPath)
                       : nullptr),
      m_server(server),
      m_client(definition.hClient),
      m_requested(definition.vtRequestedDataType),
      m_behaviour(behaviour),
      m_active(definition.bActive != FALSE) {
    // An item whose tag converts to an engineering range is analog: the deadband applies to it.
    ComPtr<COPCConversion> conversion;
    // Without a linear or square-root conversion the item stays non-analog, and any difference in
    // value counts as a change.
    if (COPCMemoryLeaf* leaf = m_tag->GetLeaf(); leaf && leaf->GetUseConversion())
        conversion = leaf->GetConversion();
    if (conversion && (conversion->GetKind() == CONVERSION_LINEAR ||
                       conversion->GetKind() == CONVERSION_SQUARE_ROOT)) {
        double rawLow = 0.0;
        double rawHigh = 0.0;
        conversion->GetRanges(&m_euLow, &m_euHigh, &rawLow, &rawHigh);
        m_analog = true;
    }
}

COPCItem::~COPCItem() {
    DetachFromTag();
}

HRESULT COPCItem::AttachToTag() {
    HRESULT hr = m_tag->AddItem(this, 0);
    // Set only on success, so that DetachFromTag does not remove an item the tag never accepted.
    if (SUCCEEDED(hr)) m_registered = true;
    return hr;
}

// May run more than once, as the destructor calls it again; the two flags make later calls do
// nothing. The request is released even if AttachToTag failed or never ran, because the item holds
// it from construction.
void COPCItem::DetachFromTag() {
    if (m_registered) m_tag->RemoveItem(this, 0);
    m_registered = false;
    if (m_holdsRequest) {
        if (COPCScanner* scanner = m_tag->GetScanner()) scanner->ReleaseTag(m_tag.Get());
    }
    m_holdsRequest = false;
}

const std::u16string& COPCItem::GetItemID() const noexcept {
    return m_tag->GetItemID();
}

std::u16string COPCItem::GetAccessPath() const {
    return m_accessPath ? *m_accessPath : std::u16string();
}

VARTYPE COPCItem::GetCanonicalType() const {
    return m_tag->GetCanonicalType(0);
}

DWORD COPCItem::GetAccessRights() const {
    DWORD rights = 0;
    // A failed query reads as no rights, which makes PrepareWrite refuse the write.
    return SUCCEEDED(m_tag->GetAccessRights(0, &rights)) ? rights : 0;
}

void COPCItem::GetEURange(double* low, double* high) const noexcept {
    *low = m_euLow;
    *high = m_euHigh;
}

bool COPCItem::IsActive() const {
    SpinGuard guard(m_lock);
    return m_active;
}

bool COPCItem::SetActive(bool active) {
    SpinGuard guard(m_lock);
    // Setting the same state again does nothing, so an active item is not sent a second time.
    if (active == m_active) return false;
    m_active = active;
    if (!active) {
        // The changed flag may stay set while inactive; TakeChange checks the active state as
        // well, so nothing is sent.
        if (m_behaviour.queueChanges) m_group->WithdrawChange(this);
        return false;
    }
    // Marked as changed even if the value is the same as before, so the client receives the
    // current value on activation.
    m_changed = true;
    if (m_behaviour.queueChanges)
        m_group->QueueChange(this, m_valueTime, m_quality, m_error, m_value);
    return true;
}

OPCHANDLE COPCItem::GetClientHandle() const {
    SpinGuard guard(m_lock);
    return m_client;
}

void COPCItem::SetClientHandle(OPCHANDLE client) {
    SpinGuard guard(m_lock);
    m_client = client;
}

VARTYPE COPCItem::GetRequestedType() const {
    SpinGuard guard(m_lock);
    return m_requested;
}

HRESULT COPCItem::SetRequestedType(VARTYPE type) {
    // The tag is asked before the spin lock is taken, since under it only the group's
    // pending-changes lock may be acquired.
    if (type != VT_EMPTY && m_tag->IsTypeAcceptable(type) != S_OK) return OPC_E_BADTYPE;
    SpinGuard guard(m_lock);
    m_requested = type;
    return S_OK;
}

void COPCItem::CopyValueLocked(ItemValue& out) const {
    out.client = m_client;
    out.valueTime = m_valueTime;
    out.quality = m_quality;
    out.error = m_error;
    HRESULT hr = out.value.CopyFrom(&m_value);
    // Only the copy handed out turns bad; the item's own fields keep their value.
    if (FAILED(hr)) {
        out.quality = OPC_QUALITY_BAD;
        out.error = hr;
    }
}

void COPCItem::GetValue(ItemValue& out, bool clearChanged) {
    SpinGuard guard(m_lock);
    CopyValueLocked(out);
    if (clearChanged) m_changed = false;
}

bool COPCItem::TakeChange(ItemValue& out) {
    SpinGuard guard(m_lock);
    if (!m_active || !m_changed) return false;
    CopyValueLocked(out);
    m_changed = false;
    return true;
}

bool COPCItem::HasGoodValue() const {
    SpinGuard guard(m_lock);
    return SUCCEEDED(m_error) && IsGood(m_quality);
}

void COPCItem::ReadCache(ItemValue& out) const {
    FILETIME updateTime{};
    FILETIME valueTime{};
    HRESULT result = S_OK;
    out.value.Clear();
    HRESULT hr =
        m_tag->GetCachedValue(0, &updateTime, &valueTime, &out.quality, &out.value, &result);
    out.valueTime = ToTicks(valueTime);
    // A failure of the call itself takes precedence over the result stored with the cached value.
    out.error = FAILED(hr) ? hr : result;
    VARTYPE requested;
    {
        // The settings are copied under the lock and the conversion runs after it, so a slow
        // conversion does not keep other threads spinning.
        SpinGuard guard(m_lock);
        out.client = m_client;
        requested = m_requested;
    }
    // Conversion is needed only for a usable value of another type: with VT_R8 requested, a cached
    // VT_I4 is converted and a VT_R8 is returned as it is.
    if (FAILED(out.error) || requested == VT_EMPTY || out.value.vt == VT_EMPTY ||
        out.value.vt == requested)
        return;
    hr = ChangeType(&out.value, &out.value, 0, requested);
    if (FAILED(hr)) {
        out.value.Clear();
        out.quality = OPC_QUALITY_BAD;
        out.error = hr;
    }
}

HRESULT COPCItem::PrepareWrite(const VARIANT& value, VARIANT* out) const {
    if (!(GetAccessRights() & OPC_WRITEABLE)) return OPC_E_BADRIGHTS;
    // An empty value would change to a zero of the item's type and be written as one.
    if (value.vt == VT_EMPTY) return OPC_E_BADTYPE;
    // Works on a copy, so the caller's value keeps its type and content even when the conversion
    // fails.
    CVariant canonical;
    HRESULT hr = canonical.CopyFrom(&value);
    if (SUCCEEDED(hr)) hr = m_tag->ConvertToCanonical(&canonical);
    if (FAILED(hr)) return hr;
    return canonical.Detach(out);
}

DWORD COPCItem::GetUpdateRate() {
    return m_group->GetUpdateRate();
}

void COPCItem::DeliverValue(HRESULT result, const FILETIME& /*updateTime*/,
                            const FILETIME& valueTime, WORD quality, const VARIANT& value) {
    // The deadband is fetched from the group before the item's lock is taken, which keeps group
    // calls out of the locked section.
    const float deadband = m_analog ? m_group->GetPercentDeadband() : 0.0f;
    bool sendable = false;
    {
        SpinGuard guard(m_lock);
        // The update is taken first and the active state tested second, so an inactive item still
        // follows its tag and has a current value when it is activated.
        sendable = TakeUpdateLocked(result, valueTime, quality, value, deadband) && m_active;
    }
    // Called with the item's lock free, so the group may read the item from here.
    if (sendable) m_group->NoteChange();
}

bool COPCItem::TakeUpdateLocked(HRESULT result, const FILETIME& valueTime, WORD quality,
                                const VARIANT& value, float deadband) {
    // The timestamp moves even if the update turns out to be no change; otherwise it moves only
    // with a stored change.
    if (m_behaviour.alwaysTimestamp) m_valueTime = ToTicks(valueTime);
    HRESULT error = result;
    const VARIANT* taken = &value;
    CVariant converted;
    if (SUCCEEDED(error) && m_requested != VT_EMPTY && value.vt != VT_EMPTY &&
        value.vt != m_requested) {
        // A value that cannot be converted is treated as a failed update with the conversion's
        // error.
        HRESULT hr = ChangeType(&converted, &value, 0, m_requested);
        if (FAILED(hr)) error = hr;
        taken = &converted;
    }
    // A failure is kept as quality BAD; comparing with what is kept makes a repeated failure
    // no change.
    if (FAILED(error)) quality = OPC_QUALITY_BAD;
    if (!IsChangeLocked(error, quality, *taken, deadband)) return false;
    StoreChangeLocked(error, quality, *taken, ToTicks(valueTime));
    // Inactive items store the change but do not queue it; SetActive queues the kept value later.
    if (m_behaviour.queueChanges && m_active)
        m_group->QueueChange(this, m_valueTime, m_quality, m_error, m_value);
    return true;
}

bool COPCItem::IsChangeLocked(HRESULT error, WORD quality, const VARIANT& value,
                              float deadband) const {
    if (m_behaviour.forceUpdate) return true;
    if (error != m_error || quality != m_quality) return true;
    // With error and quality unchanged, a failed or bad update is not a change, even if its value
    // differs.
    if (FAILED(error) || (quality & OPC_QUALITY_MASK) == OPC_QUALITY_BAD) return false;
    double last = 0.0;
    double next = 0.0;
    if (m_analog && AsDouble(m_value, &last) && AsDouble(value, &next))
        return std::fabs(last - next) > deadband * (m_euHigh - m_euLow) * 0.01;
    // Also reached by analog items when either value has no reading as a number.
    return !CVariant::IsEqual(m_value, value);
}

void COPCItem::StoreChangeLocked(HRESULT error, WORD quality, const VARIANT& value,
                                 ULONGLONG valueTime) {
    m_valueTime = valueTime;
    m_error = error;
    m_quality = quality;
    if (FAILED(error)) {
        // A failed update drops the old value, so it cannot be handed out along with the error.
        m_value.Clear();
    } else if (HRESULT hr = m_value.CopyFrom(&value); FAILED(hr)) {
        m_quality = OPC_QUALITY_BAD;
        // The kept error now differs from any successful update, so the next one counts as a
        // change and the copy is tried again.
        m_error = hr;
    }
    m_changed = true;
}
