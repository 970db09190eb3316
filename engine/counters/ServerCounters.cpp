// ServerCounters: counter reads by ID over the module's store and the computed counters.
#include "engine/counters/ServerCounters.h"

#include "engine/counters/ComputedCounters.h"

// Routes counter calls: computed IDs go to ComputedCounters, the rest to the attached store, which
// is called under m_lock.
HRESULT ServerCounters::Create(ComPtr<ServerCounters>& out) {
    return CreateRefCounted(out);
}

void ServerCounters::Attach(ICallCounterStore* store) {
    // Waits for a store call under way, so once Detach returns the old store is no longer in use
    // here.
    CWriteLock lock(m_lock);
    m_store = store;
}

void ServerCounters::Detach() {
    Attach(nullptr);
}

HRESULT ServerCounters::GetCounter(DWORD id, DWORD* value) {
    if (!value) return E_POINTER;
    if (id > COUNTER_LAST_ID) return E_INVALIDARG;
    if (id >= COUNTER_FIRST_COMPUTED && id <= COUNTER_LAST_COMPUTED) {
        *value = ComputedCounters::Compute(id);
        return S_OK;
    }
    CReadLock lock(m_lock);
    *value = 0;
    // Without a store a valid ID reads 0 and succeeds, whereas the clearing calls and the clearing
    // time return E_FAIL.
    return m_store ? m_store->GetStoredCounter(id, value) : S_OK;
}

HRESULT ServerCounters::ClearAllCounters() {
    CWriteLock lock(m_lock);
    return m_store ? m_store->ClearAllCounters() : E_FAIL;
}

HRESULT ServerCounters::ClearCounters(DWORD first, DWORD count) {
    CWriteLock lock(m_lock);
    return m_store ? m_store->ClearCounters(first, count) : E_FAIL;
}

HRESULT ServerCounters::GetCountersClearedTime(DATE* date) {
    if (!date) return E_POINTER;
    CReadLock lock(m_lock);
    return m_store ? m_store->GetCountersClearedTime(date) : E_FAIL;
}
