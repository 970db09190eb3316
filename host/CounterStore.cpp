// The diagnostic call counters.
#include "host/CounterStore.h"

#include "platform/oleaut/variant_time.h"
#include "platform/win32/clock.h"

// Keeps an array of atomic counters and the time of their last clearing. Adding accepts IDs 0 to
// 999 but reading stops at 234, so higher ones can be counted and cleared but not read through
// GetStoredCounter. Both clearing methods zero first and stamp the time afterwards.
void CounterStore::IncrementCounter(DWORD id) {
    AddToCounter(id, 1);
}

void CounterStore::AddToCounter(DWORD id, DWORD delta) {
    if (id < kCounterCount) m_counters[id].fetch_add(delta, std::memory_order_relaxed);
}

HRESULT CounterStore::GetStoredCounter(DWORD id, DWORD* value) const {
    if (!value || id > kLastCounterId) return E_INVALIDARG;
    *value = m_counters[id].load(std::memory_order_relaxed);
    return S_OK;
}

void CounterStore::ClearAllCounters() {
    for (auto& counter : m_counters) counter.store(0, std::memory_order_relaxed);
    m_clearedTime.store(CurrentClock().SystemTime());
}

HRESULT CounterStore::ClearCounters(DWORD first, DWORD count) {
    // Compared in 64 bits so that a huge count cannot wrap past the check.
    if (count == 0 || static_cast<ULONGLONG>(first) + count > kCounterCount) return E_INVALIDARG;
    // With first 990, a count of 10 clears 990 to 999; a count of 11 was refused above.
    for (DWORD id = first; id < first + count; ++id)
        m_counters[id].store(0, std::memory_order_relaxed);
    m_clearedTime.store(CurrentClock().SystemTime());
    return S_OK;
}

HRESULT CounterStore::GetCountersClearedTime(DATE* when) const {
    if (!when) return E_INVALIDARG;
    const FILETIME cleared = ClearedFileTime();
    return FileTimeToVariantTime(&cleared, when) ? S_OK : E_FAIL;
}

// The time is stored as one 64-bit atomic, so a reader cannot get halves of two different times.
FILETIME CounterStore::ClearedFileTime() const {
    return UInt64ToFileTime(m_clearedTime.load());
}
