// COPCCounterLeaf: a leaf of the "__Counters" branch that reads one diagnostic counter by its ID.
#pragma once

#include "engine/address_space/COPCMemoryLeaf.h"
#include "engine/counters/ServerCounters.h"

// Leaves are read-only VT_I4 counters, except "_CountersClearedDateTime" (VT_DATE, read-only) and
// "_ClearCounters" (write-only: any value written clears every call counter, ClearAllCounters;
// the computed counters are not affected). The tag of such a leaf reads and writes it directly.
class COPCCounterLeaf : public COPCMemoryLeaf {
  public:
    COPCCounterLeaf(std::u16string_view name, DWORD counterId, ServerCounters* counters);
    static HRESULT Create(std::u16string_view name, DWORD counterId, ServerCounters* counters,
                          ComPtr<COPCCounterLeaf>& out);

    DWORD GetCounterId() const noexcept { return m_id; }
    // The counter as VT_I4, or the clearing time as VT_DATE; value is cleared first.
    HRESULT ReadValue(VARIANT* value) const;
    // Clears the call counters for "_ClearCounters"; OPC_E_BADRIGHTS for every other leaf.
    HRESULT WriteValue(const VARIANT* value);

  protected:
    ~COPCCounterLeaf() override = default;

  private:
    const DWORD m_id;
    const ComPtr<ServerCounters> m_counters;
};
