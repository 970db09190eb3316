// COPCCounterLeaf: reads and the clearing write of the counter leaves.
#include "engine/counters/COPCCounterLeaf.h"

#include "platform/opc/opc_errors.h"

// Presents one diagnostic counter as a leaf: the ID alone fixes its data type and access rights at
// construction, and later reads and writes pass through to the shared ServerCounters.
COPCCounterLeaf::COPCCounterLeaf(std::u16string_view name, DWORD counterId,
                                 ServerCounters* counters)
    : COPCMemoryLeaf(name), m_id(counterId), m_counters(counters) {
    if (counterId == COUNTER_CLEARED_DATE_TIME) {
        SetDataTypes(VT_DATE, VT_DATE);
    } else {
        SetDataTypes(VT_I4, VT_I4);
    }
    SetAccessRights(counterId == COUNTER_CLEAR_COUNTERS ? LEAF_ACCESS_WRITABLE
                                                        : LEAF_ACCESS_READABLE);
}

HRESULT COPCCounterLeaf::Create(std::u16string_view name, DWORD counterId, ServerCounters* counters,
                                ComPtr<COPCCounterLeaf>& out) {
    return CreateRefCounted(out, name, counterId, counters);
}

HRESULT COPCCounterLeaf::ReadValue(VARIANT* value) const {
    if (!value) return E_POINTER;
    // Cleared before any step that can fail, so a failed read leaves an empty value and not the
    // caller's old one.
    VariantClear(value);
    if (!m_counters) return E_FAIL;
    if (m_id == COUNTER_CLEARED_DATE_TIME) {
        DATE when = 0;
        HRESULT hr = m_counters->GetCountersClearedTime(&when);
        if (FAILED(hr)) return hr;
        value->vt = VT_DATE;
        value->date = when;
        return S_OK;
    }
    DWORD count = 0;
    HRESULT hr = m_counters->GetCounter(m_id, &count);
    if (FAILED(hr)) return hr;
    value->vt = VT_I4;
    // The 32 bits are kept and the sign is reinterpreted: a count of 4294967295 reads as -1.
    value->lVal = static_cast<LONG>(count);
    return S_OK;
}

HRESULT COPCCounterLeaf::WriteValue(const VARIANT* value) {
    if (!value) return E_POINTER;
    // The content of value is not looked at, only its presence.
    if (m_id != COUNTER_CLEAR_COUNTERS || !m_counters) return OPC_E_BADRIGHTS;
    return m_counters->ClearAllCounters();
}
