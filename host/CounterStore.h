// The diagnostic call counters of a server instance and the time they were last cleared.
#pragma once

#include <array>
#include <atomic>

#include "platform/win32/types.h"

// 1000 unsigned 32-bit counters indexed by counter ID. Counting is lock-free (relaxed atomic
// adds), so no count is lost when two threads count the same method at once. The clearing time
// is atomic too.
class CounterStore {
  public:
    static constexpr DWORD kCounterCount = 1000;
    // Highest counter ID that can be read ("_CountersClearedDateTime").
    static constexpr DWORD kLastCounterId = 234;

    CounterStore() { ClearAllCounters(); }

    // IDs outside the array are ignored.
    void IncrementCounter(DWORD id);
    void AddToCounter(DWORD id, DWORD delta);
    // The stored value; E_INVALIDARG above kLastCounterId.
    HRESULT GetStoredCounter(DWORD id, DWORD* value) const;
    void ClearAllCounters();
    // E_INVALIDARG for count 0 or first + count - 1 beyond the array.
    HRESULT ClearCounters(DWORD first, DWORD count);
    // The clearing time as a DATE; E_FAIL when it cannot be converted.
    HRESULT GetCountersClearedTime(DATE* when) const;
    FILETIME ClearedFileTime() const;

  private:
    std::array<std::atomic<DWORD>, kCounterCount> m_counters{};
    std::atomic<ULONGLONG> m_clearedTime{0};
};
